#pragma once

#include <optional>
#include <string>

namespace paths {

// The system's per-user configuration directory, or nothing when $HOME is
// needed and not defined.
std::optional<std::string> userConfigRoot();

}  // namespace paths
