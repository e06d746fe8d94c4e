#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace opencode {

// Replaces the process with the engine at `path`, its argument vector being
// the path followed by `args`, its environment exactly `env` (NAME=value).
// Returns only when the replacement fails: "exec <path>: <reason>".
base::Status Run(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env);

}  // namespace opencode
