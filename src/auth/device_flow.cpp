/*
 * Runs device-code sign-in. discover reads the issuer's discovery document for the device and
 * token endpoints, and requestDeviceCode asks for a device code. Authenticate then shows the link,
 * QR code and user code while pollForToken asks the token endpoint until it yields an access
 * token. Every request carries a 30-second timeout and the caller's context. The provider's
 * numbers are clamped on parse and again when polling, and PollClock supplies the waiting, so the
 * loop can run without real time passing.
 */
#include "auth/device_flow.hpp"

#include <algorithm>

#include "auth/browser.hpp"
#include "auth/json_text.hpp"
#include "auth/qr.hpp"
#include "auth/session.hpp"
#include "auth/spinner.hpp"
#include "auth/style.hpp"
#include "base/env.hpp"
#include "base/http.hpp"
#include "base/text.hpp"
#include "settings/settings.hpp"

namespace auth {

namespace {

// Per HTTP request: discovery, the device-code request and each poll.
constexpr std::chrono::seconds kRequestTimeout{30};
// Used when the provider sends no interval, or one of zero or less.
constexpr long long kDefaultInterval = 5;
// Added to the wait on each slow_down answer.
constexpr long long kSlowDownStep = 5;
// Bounds for the provider's numbers, far beyond any real provider's, so that
// no value can overflow the time arithmetic or stretch a sign-in without end.
constexpr long long kMaxInterval = 300;
// Caps expires_in, so a sign-in waits at most an hour whatever the provider says.
constexpr long long kMaxExpiresIn = 3600;
constexpr char kScope[] = "openid email profile";
// The RFC 8628 grant type each poll asks the token endpoint for.
constexpr char kGrantType[] = "urn:ietf:params:oauth:grant-type:device_code";
constexpr char kTimedOut[] = "login timed out \u2014 run `nuvra-agent login` to try again";

// A form-encoded POST, used for the device-code request and every poll.
base::http::Request formPost(const base::Context& ctx, const std::string& url,
                             std::vector<std::pair<std::string, std::string>> fields) {
    base::http::Request req;
    req.method = "POST";
    req.url = url;
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    req.body = base::http::formEncode(std::move(fields));
    req.timeout = kRequestTimeout;
    req.context = ctx;
    return req;
}

long long clampSeconds(long long v, long long lo, long long hi) { return std::clamp(v, lo, hi); }

}  // namespace

// Any failure, whether an undecodable body or one of the three members with a type other than
// text, leaves all three empty, which pollForToken treats like authorization_pending.
tokenResponse decodeTokenResponse(std::string_view body) {
    auto doc = decodeJSON(body);
    if (!doc) return {};
    auto access = textMember(*doc, "access_token");
    auto id = textMember(*doc, "id_token");
    auto error = textMember(*doc, "error");
    if (!access || !id || !error) return {};
    return {*access, *id, *error};
}

// Uses the steady clock, so a change of wall-clock time cannot move the deadline; the sleep ends
// early and returns false when ctx is cancelled.
PollClock PollClock::real() {
    return {[] { return std::chrono::steady_clock::now(); },
            [](const base::Context& ctx, std::chrono::nanoseconds d) { return ctx.sleepFor(d); }};
}

// Unlike brokerURL, this also trims the built-in issuer, so the well-known path joins a base
// without a trailing slash in both cases.
std::string issuer() {
    std::string url = base::trimRight(base::getEnv("NUVRA_AGENT_AUTH_ISSUER"), '/');
    return url.empty() ? base::trimRight(settings::issuerURL(), '/') : url;
}

base::Result<endpoints> discover(const base::Context& ctx) {
    base::http::Request req;
    req.url = issuer() + "/.well-known/openid-configuration";
    req.timeout = kRequestTimeout;
    req.context = ctx;
    auto resp = base::http::send(req);
    if (!resp) return base::fail(base::wrap("reach the sign-in service", resp.error()));
    // Only 200 counts; the body of a failed answer is not quoted.
    if (resp->status != 200) return base::fail("sign-in service discovery returned " + resp->statusText);
    auto body = base::http::completeBody(*resp);
    if (!body) return base::fail(base::wrap("parse sign-in discovery", body.error()));
    return parseDiscovery(*body);
}

base::Result<endpoints> parseDiscovery(std::string_view body) {
    auto doc = decodeFirstJSON(body);
    if (!doc) return base::fail(base::wrap("parse sign-in discovery", doc.error()));
    auto device = textMember(*doc, "device_authorization_endpoint");
    if (!device) return base::fail(base::wrap("parse sign-in discovery", device.error()));
    auto token = textMember(*doc, "token_endpoint");
    if (!token) return base::fail(base::wrap("parse sign-in discovery", token.error()));
    // Absent or null members parse as empty texts, so both must be present for the flow to start.
    if (device->empty() || token->empty()) return base::fail("sign-in service does not advertise device-code support");
    return endpoints{*device, *token};
}

base::Result<deviceAuthResponse> requestDeviceCode(const base::Context& ctx, const std::string& endpoint) {
    auto req = formPost(ctx, endpoint, {{"client_id", std::string(settings::clientID())}, {"scope", kScope}});
    auto resp = base::http::send(req);
    if (!resp) return base::fail(base::wrap("start sign-in", resp.error()));
    if (resp->status != 200)
        return base::fail("sign-in service rejected the request (" + resp->statusText + "): " + bodyExcerpt(resp->body));
    auto body = base::http::completeBody(*resp);
    if (!body) return base::fail(body.error());
    return parseDeviceAuth(*body);
}

base::Result<deviceAuthResponse> parseDeviceAuth(std::string_view body) {
    auto doc = decodeFirstJSON(body);
    if (!doc) return base::fail(doc.error());
    deviceAuthResponse dar;
    const std::pair<const char*, std::string*> texts[] = {{"device_code", &dar.DeviceCode},
                                                          {"user_code", &dar.UserCode},
                                                          {"verification_uri", &dar.VerificationURI},
                                                          {"verification_uri_complete", &dar.VerificationURIComplete}};
    // A missing member leaves an empty text; a member of another type fails the whole parse.
    for (auto [key, field] : texts) {
        auto v = textMember(*doc, key);
        if (!v) return base::fail(v.error());
        *field = std::move(*v);
    }
    const std::pair<const char*, long long*> numbers[] = {{"expires_in", &dar.ExpiresIn}, {"interval", &dar.Interval}};
    for (auto [key, field] : numbers) {
        auto v = intMember(*doc, key);
        if (!v) return base::fail(v.error());
        *field = *v;
    }
    // Worked example: an interval of 0 or -3 gives 5, 1 stays 1 and 900 gives 300; an expires_in
    // of -10 gives 0 and 7200 gives 3600.
    dar.Interval = dar.Interval <= 0 ? kDefaultInterval : clampSeconds(dar.Interval, 1, kMaxInterval);
    dar.ExpiresIn = clampSeconds(dar.ExpiresIn, 0, kMaxExpiresIn);
    return dar;
}

base::Result<tokenResponse> pollForToken(const base::Context& ctx, const std::string& tokenEndpoint,
                                         const deviceAuthResponse& dar, const PollClock& clock) {
    // Clamped again, so a deviceAuthResponse built outside parseDeviceAuth keeps the same bounds.
    // With expires_in 0 the deadline is the start, so the first check after sleeping times out.
    const auto deadline = clock.now() + std::chrono::seconds(clampSeconds(dar.ExpiresIn, 0, kMaxExpiresIn));
    auto interval = std::chrono::seconds(clampSeconds(dar.Interval, 1, kMaxInterval));
    for (;;) {
        // Sleeping comes first, so even the first request waits one interval; cancellation during
        // the sleep ends the loop.
        if (!clock.sleep(ctx, interval)) return base::fail(base::ErrCanceled);
        // A request goes out only when the wake-up falls at or before the deadline.
        if (clock.now() > deadline) return base::fail(kTimedOut);
        auto req = formPost(ctx, tokenEndpoint,
                            {{"client_id", std::string(settings::clientID())},
                             {"device_code", dar.DeviceCode},
                             {"grant_type", kGrantType}});
        auto resp = base::http::send(req);
        if (!resp) return base::fail(base::wrap("poll token endpoint", resp.error()));
        // A body cut at its bound decodes as nothing, like any other undecodable one.
        tokenResponse tr = decodeTokenResponse(base::http::completeBody(*resp).value_or(std::string_view()));
        // A 200 with an empty access token falls through to the error checks below.
        if (resp->status == 200 && !tr.AccessToken.empty()) return tr;
        // No error text, which includes an undecodable failure body, keeps polling until the
        // deadline.
        if (tr.Error.empty() || tr.Error == "authorization_pending") continue;
        if (tr.Error == "slow_down") {
            // Example: 5s becomes 10s, then 15s, and never more than 300s.
            interval = std::min(interval + std::chrono::seconds(kSlowDownStep), std::chrono::seconds(kMaxInterval));
            continue;
        }
        if (tr.Error == "access_denied") return base::fail("login was denied");
        if (tr.Error == "expired_token") return base::fail(kTimedOut);
        // printable keeps control characters in the provider's text from reaching the terminal
        // raw.
        return base::fail("login failed: " + base::printable(tr.Error));
    }
}

base::Result<SignIn> Authenticate(const base::Context& ctx, std::FILE* w, bool openBrowserFlag,
                                  const PollClock& clock) {
    auto eps = discover(ctx);
    // The discovery message is repeated inside a hint about network access, while the original
    // error stays wrapped for callers.
    if (!eps)
        return base::fail(base::Error::wrapping(
            eps.error(), "could not start sign-in (" + eps.error().message() +
                             ") \u2014 check you're on the Nuvra network/VPN, then run `nuvra-agent login`"));
    auto dar = requestDeviceCode(ctx, eps->DeviceAuthorization);
    if (!dar) return base::fail(dar.error());

    // The complete link already carries the user code, so the code is printed below only when that
    // link is missing.
    const std::string& link = dar->VerificationURIComplete.empty() ? dar->VerificationURI : dar->VerificationURIComplete;
    style s = newStyle(w);
    writeText(w, "\n  " + s.bold(s.accent("nuvra-agent")) + "\n");
    writeText(w, "  " + s.dim("Sign in with Microsoft Entra \u2014 scan the code or open the link.") + "\n\n");
    // Draws nothing when w is not a terminal; the link is printed either way.
    renderQR(w, link);
    writeText(w, "\n  " + s.accent(base::printable(link)) + "\n");
    // The browser is tried only when asked, and a failure to start it prints nothing, since the
    // link is already on screen.
    if (openBrowserFlag && openBrowser(link)) writeText(w, "  " + s.dim("(opened in your browser)") + "\n");
    if (dar->VerificationURIComplete.empty())
        writeText(w, "  " + s.dim("code:") + " " + s.bold(base::printable(dar->UserCode)) + "\n");
    writeText(w, "\n");

    // The spinner runs for the whole poll and is stopped before any result is returned, whether
    // the poll succeeded or not.
    auto stop = startSpinner(w, s, "Waiting for you to sign in\u2026");
    auto token = pollForToken(ctx, eps->Token, *dar, clock);
    stop();
    if (!token) return base::fail(token.error());
    // An ID token without a readable email gives an empty email, not an error.
    return SignIn{emailFromIDToken(token->IDToken), token->AccessToken};
}

}  // namespace auth
