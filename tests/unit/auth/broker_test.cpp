/*
 * Tests auth::brokerURL and auth::FetchKey against a loopback HTTP service whose replies each case
 * chooses; NUVRA_AGENT_BROKER_URL points the client at that service. They pin the request's shape
 * and the exact error texts. They also pin how hostile or oversized answers are cut, escaped or
 * refused, and that transport failures and cancellation surface as wrapped errors.
 */
#include "auth/broker.hpp"

#include <gtest/gtest.h>

#include "unit/auth/loopback_http.hpp"
#include "unit/temp_dir.hpp"

namespace {

using Reply = LoopbackHttp::Reply;

class BrokerTest : public TempDirTest {};

TEST_F(BrokerTest, BaseURLFromTheEnvironmentWithoutTrailingSlashes) {
    struct Case {
        const char* env;
        const char* want;
    } cases[] = {
        {"https://keys.example///", "https://keys.example"},
        {"https://keys.example/prefix/", "https://keys.example/prefix"},
        {"///", "https://127.0.0.1:47804"},
        {"", "https://127.0.0.1:47804"},
    };
    // "///" trims to nothing, so it behaves like an empty variable and gives the default origin.
    for (const auto& c : cases) {
        setEnv("NUVRA_AGENT_BROKER_URL", c.env);
        EXPECT_EQ(auth::brokerURL(), c.want) << c.env;
    }
    unsetEnv("NUVRA_AGENT_BROKER_URL");
    // Unsetting the variable gives the same default as an empty one.
    EXPECT_EQ(auth::brokerURL(), "https://127.0.0.1:47804");
}

TEST_F(BrokerTest, PresentsTheTokenAndReturnsTheKeyAsSent) {
    LoopbackHttp service([](const auto&) { return Reply{200, R"({"llm_key":"  sk-abc  ","other":1})"}; });
    // The trailing "//" is trimmed, so the request path checked below is "/keys/api/key".
    setEnv("NUVRA_AGENT_BROKER_URL", service.url() + "/keys//");
    auto key = auth::FetchKey(base::Context::background(), "tok-123");
    ASSERT_TRUE(key) << key.error().message();
    // The key comes back with its surrounding spaces, exactly as the service sent it.
    EXPECT_EQ(*key, "  sk-abc  ");
    auto req = service.requests().at(0);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/keys/api/key");
    EXPECT_EQ(req.header("authorization"), "Bearer tok-123");
    EXPECT_EQ(req.header("content-length"), "0");
    EXPECT_FALSE(req.hasHeader("content-type"));
    EXPECT_EQ(req.body, "");
}

TEST_F(BrokerTest, FailureMessages) {
    struct Case {
        Reply reply;
        std::string message;
    } cases[] = {
        {{200, R"({"llm_key":""})"}, "key service returned no key"},
        {{200, R"({"other":"x"})"}, "key service returned no key"},
        {{500, "\n\noops\n\n", "text/plain"}, "key service returned 500 Internal Server Error: oops"},
        {{404, ""}, "key service returned 404 Not Found: "},
        {{200, R"({"llm_key":5})"}, "parse key response: \"llm_key\" is a number, not a string"},
        // A service that echoes the token back must not put it on the screen.
        {{401, "invalid token tok-SECRET (tok-SECRET)"}, "key service returned 401 Unauthorized: invalid token [redacted] ([redacted])"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh service with the variable pointed at it, so no request leaks
        // between cases. The 500 case shows that blank lines around the body are dropped from the
        // message. The 404 case shows that an empty body leaves ": " at the end.
        LoopbackHttp service([&](const auto&) { return c.reply; });
        setEnv("NUVRA_AGENT_BROKER_URL", service.url());
        auto key = auth::FetchKey(base::Context::background(), "tok-SECRET");
        ASSERT_FALSE(key) << c.message;
        EXPECT_EQ(key.error().message(), c.message);
    }
}

TEST_F(BrokerTest, HostileAnswersAreCutEscapedOrRefused) {
    // 100000 bytes, so the message can only hold the 300-character excerpt and the cut marker.
    const std::string page(100000, 'x');
    struct Case {
        const char* name;
        Reply reply;
        std::string message;
    } cases[] = {
        {"an error page is cut to an excerpt", {502, page, "text/html"},
         "key service returned 502 Bad Gateway: " + page.substr(0, 300) + " \u2026 [cut]"},
        {"escape sequences are shown, not obeyed", {500, "\x1b]52;c;cHduZWQ=\x07\x1b[2J oops\x9b", "text/plain"},
         "key service returned 500 Internal Server Error: \\x1b]52;c;cHduZWQ=\\x07\\x1b[2J oops\\x9b"},
        {"an answer past the bound is not taken as whole",
         {200, R"({"llm_key":"sk-from-a-flood"})" + std::string(5 << 20, ' ')},
         "parse key response: answer larger than 4 MiB"},
        {"a key that would split a header", {200, R"({"llm_key":"sk-1\r\nX-Injected: 1"})"},
         "key service returned a key with a control character"},
    };
    // The flood is 5 << 20 bytes, 5 MiB of spaces after a valid object, which passes the 4 MiB
    // bound the message names.
    for (const auto& c : cases) {
        LoopbackHttp service([&](const auto&) { return c.reply; });
        setEnv("NUVRA_AGENT_BROKER_URL", service.url());
        auto key = auth::FetchKey(base::Context::background(), "tok");
        ASSERT_FALSE(key) << c.name;
        EXPECT_EQ(key.error().message(), c.message) << c.name;
    }
}

TEST_F(BrokerTest, AnAccessTokenThatWouldSplitTheHeaderIsNeverSent) {
    LoopbackHttp service([](const auto&) { return Reply{200, R"({"llm_key":"sk"})"}; });
    setEnv("NUVRA_AGENT_BROKER_URL", service.url());
    for (const char* token : {"tok\r\nX-Injected: 1", "tok\n", "tok\r"}) {
        auto key = auth::FetchKey(base::Context::background(), token);
        ASSERT_FALSE(key) << token;
        EXPECT_EQ(key.error().message(), "sign-in returned an access token with a control character");
    }
    // The control-character check comes before any connection, so the service never saw a request.
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(BrokerTest, UndecodableAnswerShowsNoneOfTheBody) {
    LoopbackHttp service([](const auto&) { return Reply{200, "sk-live-key-but-not-json"}; });
    setEnv("NUVRA_AGENT_BROKER_URL", service.url());
    auto key = auth::FetchKey(base::Context::background(), "tok");
    ASSERT_FALSE(key);
    // The message gives the parser's position only, never the body, which here could be a key.
    EXPECT_EQ(key.error().message(),
              "parse key response: parse error at line 1, column 1: syntax error while parsing value - invalid "
              "literal");
}

TEST_F(BrokerTest, UnreachableAndCancelled) {
    // Port 1 on loopback is expected to refuse the connection.
    setEnv("NUVRA_AGENT_BROKER_URL", "http://127.0.0.1:1");
    auto key = auth::FetchKey(base::Context::background(), "tok");
    ASSERT_FALSE(key);
    EXPECT_TRUE(key.error().message().starts_with("reach the key service: Post \"http://127.0.0.1:1/api/key\": "))
        << key.error().message();

    LoopbackHttp service([](const auto&) { return Reply{.hang = true}; });
    setEnv("NUVRA_AGENT_BROKER_URL", service.url());
    base::CancelSource cancel;
    std::thread canceller([&] {
        while (service.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancel.cancel();
    });
    auto hung = auth::FetchKey(cancel.context(), "tok");
    canceller.join();
    ASSERT_FALSE(hung);
    // The cancellation is identified by ErrCanceled through the wrapping, while the message keeps
    // the same prefix as other transport failures.
    EXPECT_TRUE(hung.error().is(base::ErrCanceled)) << hung.error().message();
    EXPECT_TRUE(hung.error().message().starts_with("reach the key service: ")) << hung.error().message();
}

}  // namespace
