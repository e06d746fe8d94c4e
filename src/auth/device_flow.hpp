#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"

// Device-code sign-in (RFC 8628) at the organisation's OpenID provider.
namespace auth {

// The part of the discovery document that is used.
struct endpoints {
    std::string DeviceAuthorization;  // "device_authorization_endpoint"
    std::string Token;                // "token_endpoint"
};

struct deviceAuthResponse {
    std::string DeviceCode;
    std::string UserCode;
    std::string VerificationURI;
    std::string VerificationURIComplete;
    long long ExpiresIn = 0;  // seconds
    long long Interval = 0;   // seconds
};

// Read whatever the status; a body that does not decode leaves all empty.
struct tokenResponse {
    std::string AccessToken;
    std::string IDToken;
    std::string Error;
};

// Time as polling sees it, so tests can run the polling rules without waiting.
struct PollClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    // Waits `d`; false when the context was cancelled first.
    std::function<bool(const base::Context&, std::chrono::nanoseconds)> sleep;

    static PollClock real();
};

struct SignIn {
    std::string email;  // empty when the ID token carries none
    std::string accessToken;
};

// NUVRA_AGENT_AUTH_ISSUER without trailing slashes, else the built-in issuer.
std::string issuer();

base::Result<endpoints> discover(const base::Context& ctx);
// The answers' bodies as the requests above read them, with their messages.
base::Result<endpoints> parseDiscovery(std::string_view body);
base::Result<deviceAuthResponse> parseDeviceAuth(std::string_view body);
tokenResponse decodeTokenResponse(std::string_view body);
base::Result<deviceAuthResponse> requestDeviceCode(const base::Context& ctx, const std::string& endpoint);
// Waits one interval before every request, so the first goes out one interval
// after the start; ends on a token, a refusal, the deadline or cancellation.
base::Result<tokenResponse> pollForToken(const base::Context& ctx, const std::string& tokenEndpoint,
                                         const deviceAuthResponse& dar, const PollClock& clock = PollClock::real());

// The whole sign-in with its screen on `w`; opens the browser when asked and possible.
base::Result<SignIn> Authenticate(const base::Context& ctx, std::FILE* w, bool openBrowserFlag,
                                  const PollClock& clock = PollClock::real());

}  // namespace auth
