#pragma once

#include <string>

#include "base/error.hpp"

// Where the per-user files live. Each call reads the environment anew and
// creates nothing.
namespace paths {

// Private configuration (credentials, session).
base::Result<std::string> ConfigDir();
// Everything that can be rebuilt: engines, managed configuration, markers.
base::Result<std::string> DataDir();
// The engine's own data (conversation history); not the launcher's.
base::Result<std::string> OpencodeDataDir();

}  // namespace paths
