#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

// The doctor's checks and the engine's agent listing they use.
namespace cli {

inline constexpr std::chrono::milliseconds kAgentListTimeout{30000};

// Runs every check in order, one report line each on `out`; "some checks
// failed" when any line says FAIL.
base::Status runDoctor(std::FILE* out);

// The launcher's environment with the managed configuration in place of any
// inherited XDG_CONFIG_HOME and OPENCODE_CONFIG, as a launch would give it.
std::vector<std::string> agentListEnv();

// `engine agent list` under that environment. When `timeout` passes, the
// engine and every process it started in its group are killed.
base::Result<std::vector<std::string>> listOpencodeAgents(const std::string& engine,
                                                          std::chrono::milliseconds timeout = kAgentListTimeout);

// Names from the unindented "name (description)" lines, in order, repeats kept.
std::vector<std::string> parseAgentList(std::string_view output);

// The user's personal agents missing from `listed`, in the personal order;
// nothing when `listed` is empty or the personal agents cannot be read.
std::vector<std::string> hiddenUserAgents(const std::vector<std::string>& listed);

}  // namespace cli
