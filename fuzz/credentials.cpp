// The credentials file.
#include "auth/credentials.hpp"
#include "fuzz_check.hpp"

// Only that decoding any bytes neither crashes nor aborts is checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)auth::decodeCredentials(fuzz::text(data, size));
    return 0;
}
