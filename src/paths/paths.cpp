/*
 * Resolves the launcher's per-user directories from the environment. Data folders sit under
 * XDG_DATA_HOME, else $HOME/.local/share, and the config folder sits under the platform root from
 * userConfigRoot.
 */
#include "paths/paths.hpp"

#include "base/env.hpp"
#include "base/fs.hpp"
#include "paths/platform.hpp"

namespace paths {

namespace {
const base::Error& homeNotDefined() {
    // Built once on first use and shared, so each caller wraps the same message.
    static const base::Error err("$HOME is not defined");
    return err;
}

base::Result<std::string> underXDGData(const char* leaf) {
    if (auto xdg = base::getEnv("XDG_DATA_HOME"); !xdg.empty()) return base::joinPath({xdg, leaf});
    auto home = base::getEnv("HOME");
    if (home.empty()) return base::fail(base::wrap("resolve home dir", homeNotDefined()));
    return base::joinPath({home, ".local", "share", leaf});
}
}  // namespace

base::Result<std::string> ConfigDir() {
    auto root = userConfigRoot();
    // userConfigRoot returns nothing only when $HOME is needed and empty, so that is the error
    // reported.
    if (!root) return base::fail(base::wrap("resolve user config dir", homeNotDefined()));
    return base::joinPath({*root, "nuvra-agent"});
}

base::Result<std::string> DataDir() { return underXDGData("nuvra-agent"); }

base::Result<std::string> OpencodeDataDir() { return underXDGData("opencode"); }

}  // namespace paths
