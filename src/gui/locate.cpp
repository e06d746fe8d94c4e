/*
 * Lists the possible OpenWork executables and picks the first one that exists as something other
 * than a directory. The bundle under the data directory's gui folder comes first, then the system
 * applications folder, then the user's.
 */
#include <sys/stat.h>

#include "base/fs.hpp"
#include "gui/bundles.hpp"
#include "gui/gui.hpp"
#include "paths/paths.hpp"

namespace gui {

base::Result<std::string> Dir() {
    auto data = paths::DataDir();
    if (!data) return base::fail(data.error());
    return base::joinPath({*data, "gui"});
}

std::vector<std::string> platformCandidates() {
    std::vector<std::string> out;
    // A failing or empty data directory only drops this candidate; the search goes on with the
    // others.
    if (auto dir = Dir(); dir && !dir->empty()) out.push_back(bundleExecutable(base::joinPath({*dir, kBundleName})));
    if (auto apps = systemApplications()) out.push_back(bundleExecutable(base::joinPath({*apps, kBundleName})));
    if (auto apps = userApplications()) out.push_back(bundleExecutable(base::joinPath({*apps, kBundleName})));
    return out;
}

std::string Locate() {
    for (const auto& path : platformCandidates()) {
        // stat, not lstat: a link to the real executable counts.
        auto st = base::statPath(path);
        if (st && !S_ISDIR(st->st_mode)) return path;
    }
    return "";
}

bool Installed() { return !Locate().empty(); }

}  // namespace gui
