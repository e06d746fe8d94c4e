// The token endpoint's answer and the e-mail read from its ID token.
#include "auth/device_flow.hpp"
#include "auth/session.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auth::tokenResponse tr = auth::decodeTokenResponse(fuzz::text(data, size));
    (void)auth::emailFromIDToken(tr.IDToken);
    return 0;
}
