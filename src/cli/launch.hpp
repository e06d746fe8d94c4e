#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace cli {

// The arguments without the launcher's own --key options ("--key K" anywhere,
// or "--key=K"; a trailing "--key" is kept). The last key given is set as
// NUVRA_LLM_API_KEY in the process environment; nothing is stored.
std::vector<std::string> extractInlineKey(const std::vector<std::string>& args);

struct Runtime {
    std::string engine;
    // The launcher's environment followed by the key and the managed configuration.
    std::vector<std::string> env;
};

// Sign-in gate, gateway key, engine installation and managed configuration,
// in that order; every failure happens before anything is started.
base::Result<Runtime> prepareRuntime();

}  // namespace cli
