// The latest-version marker, and the freshness test made with its time.
#include <chrono>

#include "base/time.hpp"
#include "fuzz_check.hpp"
#include "opencode/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    opencode::versionMarker m = opencode::decodeMarker(fuzz::text(data, size));
    if (m.checkedAt) (void)(*m.checkedAt > base::now() - std::chrono::hours(24));
    return 0;
}
