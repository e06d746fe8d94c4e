/*
 * The Linux config root is XDG_CONFIG_HOME when non-empty, else $HOME/.config, and nothing when
 * both are empty.
 */
#include "base/env.hpp"
#include "paths/platform.hpp"

namespace paths {

std::optional<std::string> userConfigRoot() {
    if (auto xdg = base::getEnv("XDG_CONFIG_HOME"); !xdg.empty()) return xdg;
    auto home = base::getEnv("HOME");
    if (home.empty()) return std::nullopt;
    return home + "/.config";
}

}  // namespace paths
