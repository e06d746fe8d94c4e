#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace embedded {

struct Materialized {
    std::string configHome;  // <data>/config, handed to the engine as XDG_CONFIG_HOME
    std::string configFile;  // <data>/runtime/opencode.json, handed as OPENCODE_CONFIG
};

// Rewrites the managed engine configuration under the data directory from the
// payload carried in the program; creates the user configuration stub once and
// runs the one-time adoption of personal agents and commands (whose failure is
// only a warning on standard error).
base::Result<Materialized> Materialize(const std::string& dataDir);

// Names of the user's personal agents ("agent" then "agents" folders).
base::Result<std::vector<std::string>> UserAgentNames();
base::Result<std::string> UserOpencodeDir();

}  // namespace embedded
