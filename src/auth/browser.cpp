/*
 * Decides whether a sign-in link may be handed to the system opener and, if so, starts the opener.
 * openBrowser calls openableLink first. It then spawns open (macOS) or xdg-open with the link as a
 * separate argument and an environment copied without NUVRA_LLM_API_KEY, and does not wait for the
 * child.
 */
#include "auth/browser.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include "base/env.hpp"
#include "base/proc.hpp"
#include "base/text.hpp"

namespace auth {

bool openableLink(std::string_view link) {
    std::string_view rest;
    for (std::string_view scheme : {"https://", "http://"}) {
        if (link.size() > scheme.size() && base::toLower(link.substr(0, scheme.size())) == scheme) {
            rest = link.substr(scheme.size());
            break;
        }
    }
    if (rest.empty() || rest.front() == '/') return false;
    return std::none_of(link.begin(), link.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

bool openBrowser(const std::string& link) {
#ifdef __APPLE__
    const std::string opener = "open";
#else
    const std::string opener = "xdg-open";
#endif
    if (!openableLink(link)) return false;
    // The opener and whatever browser it starts need none of the launcher's secrets.
    std::vector<std::string> env;
    for (auto& entry : base::environ())
        if (!entry.starts_with("NUVRA_LLM_API_KEY=")) env.push_back(std::move(entry));
    auto pid = base::proc::spawn(opener, {opener, link}, {.env = std::move(env), .nullStdio = true, .searchPath = true});
    if (!pid) return false;
    // The child is waited for on its own thread, so openBrowser returns at once and the finished
    // process is still reaped.
    std::thread([p = *pid] { (void)base::proc::wait(p); }).detach();
    return true;
}

}  // namespace auth
