// The key service's answer.
#include "auth/broker.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto key = auth::parseKeyResponse(fuzz::text(data, size));
    // A failed parse is fine; a key that parses must never be empty.
    if (key) FUZZ_CHECK(!key->empty());
    return 0;
}
