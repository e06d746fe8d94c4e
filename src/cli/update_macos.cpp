// The release package is a macOS installer package: it is handed to the
// system's installer through `open`, which carries on after the launcher ends.
// The update folder therefore stays.
#include <cstdio>
#include <string>

#include "base/proc.hpp"
#include "cli/update.hpp"

namespace cli {

base::Status applyUpdate(const std::string& base, const std::string& version) {
    DownloadedUpdate d = downloadUpdate(base, version);
    if (!d.status) return d.status;

    std::fprintf(stderr, "Opening the installer to apply the update\u2026\n");
    base::proc::RunOptions opts;
    opts.capture = true;  // the output is discarded
    auto ran = base::proc::run("open", {"open", d.package}, opts);
    if (!ran) return base::fail(base::wrap("launch installer", ran.error()));
    if (ran->status != 0)
        return base::fail("launch installer: open exited with status " + std::to_string(ran->status));
    return {};
}

}  // namespace cli
