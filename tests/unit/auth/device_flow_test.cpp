/*
 * Tests the device-code sign-in flow against local HTTP servers: issuer resolution from the
 * environment, discovery of the two endpoints, the device-code request, token polling and the
 * screen that Authenticate writes. Each test points the code at a LoopbackHttp or Provider whose
 * replies are scripted per request. It then checks both the result or exact error message and the
 * requests that the server recorded. Polling tests inject FakeClock, so waits are recorded instead
 * of slept and the deadline moves only with them. Discovery and Authenticate find the fake server
 * through NUVRA_AGENT_AUTH_ISSUER, set with setEnv.
 */
#include "auth/device_flow.hpp"

#include <cstdio>
#include <optional>

#include <gtest/gtest.h>

#include "base/context.hpp"
#include "unit/file_text.hpp"
#include "unit/temp_dir.hpp"
#include "unit/auth/fake_provider.hpp"
#include "unit/auth/loopback_http.hpp"

namespace {

using namespace std::chrono_literals;
using Reply = LoopbackHttp::Reply;

// The exact message shared by every polling case that ends by running out of time, whether by an
// expired_token answer or by the local deadline.
constexpr char kTimedOut[] = "login timed out \u2014 run `nuvra-agent login` to try again";

// Polling time without waiting: every wait is recorded (in seconds) and moves the clock.
struct FakeClock {
    // Starts at the default time point and moves only when sleep is called, so a deadline computed
    // from now() is reached only through recorded waits.
    std::chrono::steady_clock::time_point t{};
    // Each wait is truncated to whole seconds by duration_cast, so the expected vectors compare
    // seconds.
    std::vector<long long> waits;
    // Both callbacks capture this, so the FakeClock must outlive every PollClock built from it.
    auth::PollClock clock() {
        return {[this] { return t; },
                [this](const base::Context& ctx, std::chrono::nanoseconds d) {
                    // A cancelled context makes the wait fail without recording or advancing, as a
                    // real sleep cut short would.
                    if (ctx.cancelled()) return false;
                    waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
                    // Moving time by exactly the requested wait makes deadline checks exact: with
                    // interval 5 and expiry 12, the clock reads 5, 10, 15 after each wait.
                    t += d;
                    return true;
                }};
    }
};

class DeviceFlowTest : public TempDirTest {};

// "app//" loses both slashes; an empty value and "///" (empty once stripped) both select the
// built-in issuer.
TEST_F(DeviceFlowTest, IssuerLosesTrailingSlashesAndFallsBackToTheBuiltIn) {
    setEnv("NUVRA_AGENT_AUTH_ISSUER", "https://idp.example/app//");
    EXPECT_EQ(auth::issuer(), "https://idp.example/app");
    for (const char* v : {"", "///"}) {
        setEnv("NUVRA_AGENT_AUTH_ISSUER", v);
        EXPECT_EQ(auth::issuer(), "https://127.0.0.1:47805/application/o/nuvra-agent") << v;
    }
}

// The body carries text after the JSON object and discovery still succeeds, so only the leading
// object is read.
TEST_F(DeviceFlowTest, DiscoveryAsksTheIssuerWithoutADoubledSlash) {
    LoopbackHttp idp([](const auto&) {
        return Reply{200, R"({"device_authorization_endpoint":"https://d/x","token_endpoint":"https://d/t"} trailing)"};
    });
    setEnv("NUVRA_AGENT_AUTH_ISSUER", idp.url() + "/application/o/nuvra-agent/");
    auto eps = auth::discover(base::Context::background());
    ASSERT_TRUE(eps) << eps.error().message();
    EXPECT_EQ(eps->DeviceAuthorization, "https://d/x");
    EXPECT_EQ(eps->Token, "https://d/t");
    // Exactly one GET is expected, to the issuer path with the well-known suffix and a single
    // slash between them.
    ASSERT_EQ(idp.requests().size(), 1u);
    EXPECT_EQ(idp.requests()[0].method, "GET");
    EXPECT_EQ(idp.requests()[0].path, "/application/o/nuvra-agent/.well-known/openid-configuration");
}

// A non-200 status is named with its reason phrase, while a missing token endpoint, an empty
// device endpoint or a JSON null all give the same "does not advertise" message.
TEST_F(DeviceFlowTest, DiscoveryFailures) {
    struct Case {
        Reply reply;
        std::string message;
    } cases[] = {
        {{404, "nope"}, "sign-in service discovery returned 404 Not Found"},
        {{200, R"({"device_authorization_endpoint":"https://d/x"})"},
         "sign-in service does not advertise device-code support"},
        {{200, R"({"token_endpoint":"https://d/t","device_authorization_endpoint":""})"},
         "sign-in service does not advertise device-code support"},
        {{200, "null"}, "sign-in service does not advertise device-code support"},
    };
    for (const auto& c : cases) {
        // A new server per case gives a fresh request log and port; the handler holds c by
        // reference, which lives for the whole iteration.
        LoopbackHttp idp([&](const auto&) { return c.reply; });
        setEnv("NUVRA_AGENT_AUTH_ISSUER", idp.url());
        auto eps = auth::discover(base::Context::background());
        ASSERT_FALSE(eps) << c.message;
        EXPECT_EQ(eps.error().message(), c.message);
    }
}

// A parse failure is prefixed with the step name, and the body must not be echoed: the search for
// "html" must find nothing.
TEST_F(DeviceFlowTest, UndecodableDiscoveryNamesTheParseStepButNotTheBody) {
    LoopbackHttp idp([](const auto&) { return Reply{200, "<html>secret-ish</html>"}; });
    setEnv("NUVRA_AGENT_AUTH_ISSUER", idp.url());
    auto eps = auth::discover(base::Context::background());
    ASSERT_FALSE(eps);
    EXPECT_TRUE(eps.error().message().starts_with("parse sign-in discovery: ")) << eps.error().message();
    EXPECT_EQ(eps.error().message().find("html"), std::string::npos) << eps.error().message();
}

// The form is sorted by key (client_id before scope) with spaces as '+'. A missing, zero or
// negative interval becomes 5, while a positive 1 is kept.
TEST_F(DeviceFlowTest, DeviceRequestSendsTheSortedFormAndDefaultsTheInterval) {
    struct Case {
        std::string interval;  // JSON member text, empty for none
        long long want;
    } cases[] = {{"", 5}, {R"(,"interval":0)", 5}, {R"(,"interval":-3)", 5}, {R"(,"interval":1)", 1}};
    for (const auto& c : cases) {
        LoopbackHttp idp([&](const auto&) {
            // The interval text is spliced before the closing brace, so the empty case still
            // yields valid JSON with no interval member.
            return Reply{200, R"({"device_code":"DC","user_code":"AB-CD","verification_uri":"https://v","expires_in":30)" +
                                  c.interval + "}"};
        });
        auto dar = auth::requestDeviceCode(base::Context::background(), idp.url() + "/device");
        ASSERT_TRUE(dar) << dar.error().message();
        EXPECT_EQ(dar->Interval, c.want) << c.interval;
        EXPECT_EQ(dar->ExpiresIn, 30);
        EXPECT_EQ(dar->DeviceCode, "DC");
        // at(0) throws if no request reached the server, so a missing request fails the test
        // instead of reading past the end.
        auto req = idp.requests().at(0);
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.header("content-type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(req.body, "client_id=nuvra-agent-cli&scope=openid+email+profile");
    }
}

// Covers four failures: a rejected request quoting the trimmed body, a device_code of the wrong
// type, truncated JSON reported with the parser's own message, and a transport error.
TEST_F(DeviceFlowTest, DeviceRequestFailures) {
    {
        // The body is wrapped in newlines and spaces; the expected message shows it trimmed to the
        // JSON alone.
        LoopbackHttp idp([](const auto&) { return Reply{400, "\n  {\"error\":\"invalid_client\"}\n\n"}; });
        auto dar = auth::requestDeviceCode(base::Context::background(), idp.url() + "/device");
        ASSERT_FALSE(dar);
        EXPECT_EQ(dar.error().message(),
                  "sign-in service rejected the request (400 Bad Request): {\"error\":\"invalid_client\"}");
    }
    {
        LoopbackHttp idp([](const auto&) { return Reply{200, R"({"device_code":7})"}; });
        auto dar = auth::requestDeviceCode(base::Context::background(), idp.url() + "/device");
        ASSERT_FALSE(dar);
        EXPECT_EQ(dar.error().message(), "\"device_code\" is a number, not a string");
    }
    {
        LoopbackHttp idp([](const auto&) { return Reply{200, "{"}; });
        auto dar = auth::requestDeviceCode(base::Context::background(), idp.url() + "/device");
        ASSERT_FALSE(dar);
        EXPECT_EQ(dar.error().message(),
                  "parse error at line 1, column 2: syntax error while parsing object key - unexpected end of input; "
                  "expected string literal");
    }
    // Relies on nothing listening on loopback port 1, so the POST fails to connect and the error
    // is prefixed "start sign-in".
    auto dar = auth::requestDeviceCode(base::Context::background(), "http://127.0.0.1:1/device");
    ASSERT_FALSE(dar);
    EXPECT_TRUE(dar.error().message().starts_with("start sign-in: Post \"http://127.0.0.1:1/device\": "))
        << dar.error().message();
}

// One polling scenario: the token endpoint's answers in order (the last one
// repeats), and what polling ends with.
struct PollCase {
    const char* name;
    // Seconds, placed directly into the device answer without the clamping that requestDeviceCode
    // applies.
    long long interval;
    long long expiresIn;
    std::vector<Reply> answers;
    std::string error;  // empty: success with access token "AT"
    // Every wait the fake clock saw, in seconds, including any wait after which polling ended
    // without a request.
    std::vector<long long> waits;
    // How many requests the token endpoint received; it can be fewer than the waits when the
    // deadline ends polling.
    size_t requests;
};

const Reply kPending{400, R"({"error":"authorization_pending"})"};
const Reply kSlowDown{400, R"({"error":"slow_down"})"};
// A successful token answer; the tests check only that AccessToken is "AT".
const Reply kToken{200, R"({"access_token":"AT","id_token":"x.y.z"})"};

// The first wait comes before the first request. slow_down adds five seconds to every later wait
// (5, 10, 15, 15). A 200 answer with access_token succeeds even beside an error member, while a
// 400 answer fails on its error code even with a token.
TEST_F(DeviceFlowTest, PollingRules) {
    // "deadline between polls": polls at 5 and 10, then the wait to 15 passes 12. "exactly at a
    // poll": 10 is not past 10, so it polls, then 15 ends it. Huge numbers clamp to a 300-second
    // wait and 3600 of expiry, so twelve polls fit and the thirteenth answer is never reached. The
    // cap case waits 299, then 304 capped to 300, polls at 299 and 599, and 899 passes 600.
    const PollCase cases[] = {
        {"pending then token", 5, 600, {kPending, kPending, kToken}, "", {5, 5, 5}, 3},
        {"one-second interval", 1, 600, {kPending, kToken}, "", {1, 1}, 2},
        {"slow_down twice adds ten seconds", 5, 600, {kSlowDown, kSlowDown, kPending, kToken}, "", {5, 10, 15, 15}, 4},
        {"502 page keeps polling", 5, 600, {{502, "<html>bad gateway</html>", "text/html"}, kToken}, "", {5, 5}, 2},
        {"200 without token or error keeps polling", 5, 600, {{200, "{}"}, kToken}, "", {5, 5}, 2},
        {"token with an error code is a success", 5, 600, {{200, R"({"access_token":"AT","error":"slow_down"})"}}, "",
         {5}, 1},
        {"token with status 400 is no success", 5, 600, {{400, R"({"access_token":"AT","error":"bogus"})"}},
         "login failed: bogus", {5}, 1},
        {"denied", 5, 600, {kPending, {400, R"({"error":"access_denied"})"}}, "login was denied", {5, 5}, 2},
        {"expired_token", 5, 600, {{400, R"({"error":"expired_token"})"}}, kTimedOut, {5}, 1},
        {"unknown code", 5, 600, {{400, R"({"error":"invalid_grant"})"}}, "login failed: invalid_grant", {5}, 1},
        {"no expiry: the first wait ends it", 5, 0, {kToken}, kTimedOut, {5}, 0},
        {"deadline between polls", 5, 12, {kPending}, kTimedOut, {5, 5, 5}, 2},
        {"deadline exactly at a poll still polls", 5, 10, {kPending}, kTimedOut, {5, 5, 5}, 2},
        // Overflowed, they polled without a wait and without an end: the refusal
        // after twelve answers ends the run however the numbers came out.
        {"huge numbers are clamped, not overflowed", 1LL << 62, 1LL << 62,
         {kPending, kPending, kPending, kPending, kPending, kPending, kPending, kPending, kPending, kPending, kPending,
          kPending, {400, R"({"error":"access_denied"})"}},
         kTimedOut, std::vector<long long>(13, 300), 12},
        {"slow_down never pushes the wait past its cap", 299, 600, {kSlowDown}, kTimedOut, {299, 300, 300}, 2},
    };
    for (const auto& c : cases) {
        size_t n = 0;
        // Serves the answers in order and repeats the last one once n runs past the end; n++
        // counts the requests served.
        LoopbackHttp idp([&](const auto&) { return c.answers[std::min(n++, c.answers.size() - 1)]; });
        FakeClock fake;
        // The device answer is built directly, so polling is tested without a device request; the
        // last two values carry the case's expiry and interval.
        auth::deviceAuthResponse dar{"DC", "UC", "https://v", "", c.expiresIn, c.interval};
        auto tr = auth::pollForToken(base::Context::background(), idp.url() + "/token", dar, fake.clock());
        if (c.error.empty()) {
            ASSERT_TRUE(tr) << c.name << ": " << tr.error().message();
            EXPECT_EQ(tr->AccessToken, "AT") << c.name;
        } else {
            ASSERT_FALSE(tr) << c.name;
            EXPECT_EQ(tr.error().message(), c.error) << c.name;
        }
        EXPECT_EQ(fake.waits, c.waits) << c.name;
        EXPECT_EQ(idp.requests().size(), c.requests) << c.name;
    }
}

// interval is capped at 300; expires_in is capped at 3600 and floored at 0; values already in
// range pass unchanged.
TEST_F(DeviceFlowTest, DeviceAnswerNumbersAreClampedToSaneRanges) {
    struct Case {
        std::string members;
        long long interval, expiresIn;
    } cases[] = {
        {R"("interval":1000000000000000,"expires_in":1000000000000000000)", 300, 3600},
        {R"("interval":9223372036854775807,"expires_in":-9223372036854775807)", 300, 0},
        {R"("interval":300,"expires_in":3600)", 300, 3600},
    };
    for (const auto& c : cases) {
        LoopbackHttp idp([&](const auto&) { return Reply{200, R"({"device_code":"DC",)" + c.members + "}"}; });
        auto dar = auth::requestDeviceCode(base::Context::background(), idp.url() + "/device");
        ASSERT_TRUE(dar) << dar.error().message();
        EXPECT_EQ(dar->Interval, c.interval) << c.members;
        EXPECT_EQ(dar->ExpiresIn, c.expiresIn) << c.members;
    }
}

// Error bodies longer than 300 characters are cut with " … [cut]". Control characters show as \x
// escapes. A discovery answer above 4 MiB is refused. The token endpoint's error code is escaped
// like the others.
TEST_F(DeviceFlowTest, HostileAnswersAreCutEscapedOrRefused) {
    // 100000 bytes, far past the 300 kept in the message.
    const std::string page(100000, 'p');
    {
        LoopbackHttp idp([&](const auto&) { return Reply{403, page, "text/html"}; });
        auto dar = auth::requestDeviceCode(base::Context::background(), idp.url() + "/device");
        ASSERT_FALSE(dar);
        EXPECT_EQ(dar.error().message(),
                  "sign-in service rejected the request (403 Forbidden): " + page.substr(0, 300) + " \u2026 [cut]");
    }
    {
        LoopbackHttp idp([](const auto&) { return Reply{400, "no\x1b[2J\x1b]0;owned\x07", "text/plain"}; });
        auto dar = auth::requestDeviceCode(base::Context::background(), idp.url() + "/device");
        ASSERT_FALSE(dar);
        EXPECT_EQ(dar.error().message(),
                  "sign-in service rejected the request (400 Bad Request): no\\x1b[2J\\x1b]0;owned\\x07");
    }
    {
        LoopbackHttp idp([](const auto&) {
            return Reply{200, R"({"device_authorization_endpoint":"https://d/x","token_endpoint":"https://d/t"})" +
                                  std::string(5 << 20, ' ')};
        });
        setEnv("NUVRA_AGENT_AUTH_ISSUER", idp.url());
        auto eps = auth::discover(base::Context::background());
        ASSERT_FALSE(eps);
        EXPECT_EQ(eps.error().message(), "parse sign-in discovery: answer larger than 4 MiB");
    }
    {
        LoopbackHttp idp([](const auto&) { return Reply{400, R"({"error":"bad\u001b[2Jcode"})"}; });
        FakeClock fake;
        auth::deviceAuthResponse dar{"DC", "UC", "https://v", "", 60, 5};
        auto tr = auth::pollForToken(base::Context::background(), idp.url() + "/token", dar, fake.clock());
        ASSERT_FALSE(tr);
        EXPECT_EQ(tr.error().message(), "login failed: bad\\x1b[2Jcode");
    }
}

// The device code "D C/+" shows the form encoding: a space becomes '+', '/' becomes %2F and '+'
// becomes %2B. Colons in the grant type become %3A, and the keys stay sorted.
TEST_F(DeviceFlowTest, PollSendsTheDeviceCodeForm) {
    LoopbackHttp idp([](const auto&) { return kToken; });
    FakeClock fake;
    auth::deviceAuthResponse dar{"D C/+", "UC", "https://v", "", 60, 5};
    ASSERT_TRUE(auth::pollForToken(base::Context::background(), idp.url() + "/token", dar, fake.clock()));
    auto req = idp.requests().at(0);
    EXPECT_EQ(req.header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(req.body,
              "client_id=nuvra-agent-cli&device_code=D+C%2F%2B&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%"
              "3Adevice_code");
}

// The first poll is pending; the server is destroyed during the second wait, so the second request
// cannot connect. Polling returns that transport error at once, with no third wait.
TEST_F(DeviceFlowTest, NetworkFailureMidPollingEndsAtOnce) {
    size_t n = 0;
    std::optional<LoopbackHttp> idp;
    // The optional lets the test destroy the server part-way through while keeping its URL.
    idp.emplace([&](const auto&) { return n++ == 0 ? kPending : Reply{.hang = true}; });
    FakeClock fake;
    auth::deviceAuthResponse dar{"DC", "UC", "https://v", "", 600, 5};
    std::string url = idp->url() + "/token";
    // The second request meets a closed port.
    auto clock = fake.clock();
    // Keeps the fake sleep so the wrapper can still record and advance through it.
    auto sleep = clock.sleep;
    // At the start of the second wait one wait is already recorded, so the server goes away
    // exactly before the second request.
    clock.sleep = [&](const base::Context& ctx, std::chrono::nanoseconds d) {
        if (fake.waits.size() == 1) idp.reset();
        return sleep(ctx, d);
    };
    auto tr = auth::pollForToken(base::Context::background(), url, dar, clock);
    ASSERT_FALSE(tr);
    EXPECT_TRUE(tr.error().message().starts_with("poll token endpoint: Post \"" + url + "\": ")) << tr.error().message();
    EXPECT_EQ(fake.waits, (std::vector<long long>{5, 5}));
}

// With the real clock and a context cancelled in advance, the five-second wait must end at once
// with the bare "context canceled" error, before any request.
TEST_F(DeviceFlowTest, CancellationEndsTheWaitAndARequestInFlight) {
    // Real clock: the wait itself must end at once.
    base::CancelSource cancel;
    cancel.cancel();
    auth::deviceAuthResponse dar{"DC", "UC", "https://v", "", 600, 5};
    auto start = std::chrono::steady_clock::now();
    auto tr = auth::pollForToken(cancel.context(), "http://127.0.0.1:1/token", dar);
    ASSERT_FALSE(tr);
    EXPECT_TRUE(tr.error().is(base::ErrCanceled));
    EXPECT_EQ(tr.error().message(), "context canceled");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    LoopbackHttp idp([](const auto&) { return Reply{.hang = true}; });
    base::CancelSource inFlight;
    FakeClock fake;
    // Cancels only after the request is logged, so the first fake wait passes and cancellation
    // hits the request in flight.
    std::thread canceller([&] {
        while (idp.requests().empty()) std::this_thread::sleep_for(5ms);
        inFlight.cancel();
    });
    // The in-flight cancel is wrapped with "poll token endpoint: " yet must still match
    // ErrCanceled.
    auto hung = auth::pollForToken(inFlight.context(), idp.url() + "/token", dar, fake.clock());
    canceller.join();
    ASSERT_FALSE(hung);
    EXPECT_TRUE(hung.error().message().starts_with("poll token endpoint: ")) << hung.error().message();
    EXPECT_TRUE(hung.error().is(base::ErrCanceled)) << hung.error().message();
}

// With a complete link, the screen shows only that link and no separate code line. The email comes
// from the id_token payload that Provider signs in with.
TEST_F(DeviceFlowTest, ScreenOffATerminalWithTheCompleteLink) {
    Provider idp("https://idp/device?user_code=WXYZ-1234");
    setEnv("NUVRA_AGENT_AUTH_ISSUER", idp.http->url());
    std::FILE* w = std::tmpfile();
    FakeClock fake;
    auto signIn = auth::Authenticate(base::Context::background(), w, false, fake.clock());
    ASSERT_TRUE(signIn) << signIn.error().message();
    EXPECT_EQ(signIn->email, "dev@nuvra.example");
    EXPECT_EQ(signIn->accessToken, "AT-secret");
    EXPECT_EQ(writtenText(w),
              "\n  nuvra-agent\n"
              "  Sign in with Microsoft Entra \u2014 scan the code or open the link.\n\n"
              "\n  https://idp/device?user_code=WXYZ-1234\n"
              "\n"
              "  Waiting for you to sign in\u2026\n");
    std::fclose(w);
}

// Without a complete link, the screen shows the plain URI and a "code:" line. An id_token payload
// with no email claim gives an empty email rather than an error.
TEST_F(DeviceFlowTest, ScreenWithoutTheCompleteLinkShowsTheCode) {
    Provider idp("");
    idp.idTokenPayload = R"({"sub":"x"})";
    setEnv("NUVRA_AGENT_AUTH_ISSUER", idp.http->url());
    std::FILE* w = std::tmpfile();
    FakeClock fake;
    auto signIn = auth::Authenticate(base::Context::background(), w, false, fake.clock());
    ASSERT_TRUE(signIn) << signIn.error().message();
    EXPECT_EQ(signIn->email, "");
    EXPECT_EQ(writtenText(w),
              "\n  nuvra-agent\n"
              "  Sign in with Microsoft Entra \u2014 scan the code or open the link.\n\n"
              "\n  https://idp/device\n"
              "  code: WXYZ-1234\n"
              "\n"
              "  Waiting for you to sign in\u2026\n");
    std::fclose(w);
}

// Control bytes in the provider's URI and user code must show on screen as \x escapes, not reach
// the terminal raw.
TEST_F(DeviceFlowTest, TheScreenShowsControlCharactersFromTheProviderAsEscapes) {
    Provider idp("");
    idp.verification = "https://idp/device\x1b]52;c;cHduZWQ=\x07";
    idp.userCode = "AB\x1b[2JCD";
    setEnv("NUVRA_AGENT_AUTH_ISSUER", idp.http->url());
    std::FILE* w = std::tmpfile();
    FakeClock fake;
    auto signIn = auth::Authenticate(base::Context::background(), w, false, fake.clock());
    ASSERT_TRUE(signIn) << signIn.error().message();
    EXPECT_EQ(writtenText(w),
              "\n  nuvra-agent\n"
              "  Sign in with Microsoft Entra \u2014 scan the code or open the link.\n\n"
              "\n  https://idp/device\\x1b]52;c;cHduZWQ=\\x07\n"
              "  code: AB\\x1b[2JCD\n"
              "\n"
              "  Waiting for you to sign in\u2026\n");
    std::fclose(w);
}

// A discovery failure is wrapped with the advice text, and nothing is written to the screen before
// it.
TEST_F(DeviceFlowTest, DiscoveryFailureBecomesTheStartMessage) {
    Provider idp("https://idp/c", Reply{200, R"({"device_authorization_endpoint":"https://d/x"})"});
    setEnv("NUVRA_AGENT_AUTH_ISSUER", idp.http->url());
    std::FILE* w = std::tmpfile();
    auto signIn = auth::Authenticate(base::Context::background(), w, false);
    ASSERT_FALSE(signIn);
    EXPECT_EQ(signIn.error().message(),
              "could not start sign-in (sign-in service does not advertise device-code support) \u2014 check you're "
              "on the Nuvra network/VPN, then run `nuvra-agent login`");
    EXPECT_EQ(writtenText(w), "");
    std::fclose(w);
}

}  // namespace
