// ID tokens and their base64url pieces.
#include <sodium.h>

#include "auth/session.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(fuzz::text(data, size));
    (void)auth::emailFromIDToken(input);

    auto bytes = auth::base64URLDecode(input);
    if (!bytes) return 0;
    // Whatever decodes must be the one canonical encoding of its bytes, once
    // the padding the decoder adds is there.
    std::string padded = input;
    if (size_t r = padded.size() % 4; r != 0) padded.append(4 - r, '=');
    std::string again(sodium_base64_encoded_len(bytes->size(), sodium_base64_VARIANT_URLSAFE), '\0');
    sodium_bin2base64(again.data(), again.size(), reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
                      sodium_base64_VARIANT_URLSAFE);
    again.resize(again.size() - 1);  // the terminating NUL
    FUZZ_CHECK(again == padded);
    return 0;
}
