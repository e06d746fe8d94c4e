// The engine's `agent list` output.
#include "cli/doctor.hpp"
#include "fuzz_check.hpp"

// Any input must parse without crashing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const std::string& name : cli::parseAgentList(fuzz::text(data, size))) {
        // Every parsed name is non-empty and holds no space, tab or newline.
        FUZZ_CHECK(!name.empty());
        FUZZ_CHECK(name.find_first_of(" \t\n") == std::string::npos);
    }
    return 0;
}
