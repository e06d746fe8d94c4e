// GitHub's latest-release answer.
#include "fuzz_check.hpp"
#include "opencode/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto version = opencode::parseLatestRelease(fuzz::text(data, size));
    // A failed parse is fine; a version that parses must never be empty.
    if (version) FUZZ_CHECK(!version->empty());
    return 0;
}
