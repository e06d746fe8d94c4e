/*
 * Prints the launcher's version together with the resolved and the bundled engine versions. When
 * resolution fails, it prints the failure reason in place of the resolved version.
 */
#include <cstdio>
#include <string>

#include "base/text.hpp"
#include "cli/commands.hpp"
#include "opencode/bundled/bundled.hpp"
#include "opencode/version.hpp"
#include "settings/settings.hpp"

namespace cli {

void printVersion() {
    std::string pinned(base::trimSpace(bundled::Version()));
    std::string ver(settings::version());
    auto resolved = opencode::ResolveVersion(stderr);
    if (resolved)
        std::printf("nuvra-agent %s (opencode v%s, bundled v%s, pinned)\n", ver.c_str(), resolved->c_str(),
                    pinned.c_str());
    else
        std::printf("nuvra-agent %s (bundled opencode v%s, latest unresolved: %s)\n", ver.c_str(), pinned.c_str(),
                    resolved.error().message().c_str());
}

}  // namespace cli
