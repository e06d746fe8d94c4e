// Without an installer to hand the package to, the launcher replaces its own
// file: the package's executable is renamed over the real file behind
// /proc/self/exe, so a symbolic link to the launcher keeps pointing at it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/fs.hpp"
#include "cli/update.hpp"
#include "selfupdate/install.hpp"

namespace cli {

namespace {

base::Result<std::string> runningExecutable() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n < 0) return base::fail(base::Error::sys("readlink /proc/self/exe", errno));
    if (static_cast<size_t>(n) == sizeof buf) return base::fail("readlink /proc/self/exe: path too long");
    return std::string(buf, static_cast<size_t>(n));
}

base::Status install(const std::string& package) {
    auto exe = runningExecutable();
    if (!exe) return base::fail(exe.error());
    return selfupdate::ReplaceExecutable(package, *exe);
}

}  // namespace

base::Status applyUpdate(const std::string& base, const std::string& version) {
    DownloadedUpdate d = downloadUpdate(base, version);
    base::Status st = d.status;
    if (st) {
        st = install(d.package);
        if (!st) st = base::fail(base::wrap("apply update", st.error()));
    }
    // Nothing goes on using the package once this process ends.
    if (!d.dir.empty()) (void)base::removeAll(d.dir);
    if (!st) return st;
    std::fprintf(stderr, "Updated nuvra-agent to v%s.\n", shown(version).c_str());
    return {};
}

}  // namespace cli
