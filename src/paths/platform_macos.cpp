/*
 * The macOS config root is $HOME/Library/Application Support, or nothing when $HOME is empty.
 */
#include "base/env.hpp"
#include "paths/platform.hpp"

namespace paths {

std::optional<std::string> userConfigRoot() {
    auto home = base::getEnv("HOME");
    if (home.empty()) return std::nullopt;
    return home + "/Library/Application Support";
}

}  // namespace paths
