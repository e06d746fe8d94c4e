// The release server's manifest.
#include "fuzz_check.hpp"
#include "selfupdate/release.hpp"

// Only crash-freedom is checked; the decode result, success or error, is discarded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)selfupdate::decodeRelease(fuzz::text(data, size));
    return 0;
}
