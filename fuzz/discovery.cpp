// The identity provider's discovery document.
#include "auth/device_flow.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto eps = auth::parseDiscovery(fuzz::text(data, size));
    // Any discovery document that parses must carry both a device authorization endpoint and a
    // token endpoint.
    if (eps) FUZZ_CHECK(!eps->DeviceAuthorization.empty() && !eps->Token.empty());
    return 0;
}
