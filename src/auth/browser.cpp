#include "auth/browser.hpp"

#include <thread>

#include "base/proc.hpp"

namespace auth {

bool openBrowser(const std::string& link) {
#ifdef __APPLE__
    const std::string opener = "open";
#else
    const std::string opener = "xdg-open";
#endif
    auto pid = base::proc::spawn(opener, {opener, link}, {.nullStdio = true, .searchPath = true});
    if (!pid) return false;
    std::thread([p = *pid] { (void)base::proc::wait(p); }).detach();
    return true;
}

}  // namespace auth
