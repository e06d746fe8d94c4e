// The device authorization answer, and the polling schedule its numbers set.
#include "auth/device_flow.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto dar = auth::parseDeviceAuth(fuzz::text(data, size));
    if (!dar) return 0;
    FUZZ_CHECK(dar->Interval > 0);
    // The first wait is where "expires_in" and "interval" turn into times;
    // cancelling it keeps the poller off the network.
    std::chrono::nanoseconds asked{};
    auth::PollClock clock{[] { return std::chrono::steady_clock::now(); },
                          [&](const base::Context&, std::chrono::nanoseconds d) {
                              asked = d;
                              return false;
                          }};
    auto polled = auth::pollForToken(base::Context::background(), "https://token.invalid/", *dar, clock);
    FUZZ_CHECK(!polled && polled.error().is(base::ErrCanceled));
    FUZZ_CHECK(asked > std::chrono::nanoseconds::zero());
    return 0;
}
