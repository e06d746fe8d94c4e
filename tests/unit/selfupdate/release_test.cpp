/*
 * Tests the release lookup in selfupdate. IsNewer and parseVersion compare dotted versions
 * numerically, and BaseURL reads NUVRA_AGENT_BASE_URL with a fallback to the service URL.
 * decodeRelease parses the release.json manifest, and LatestRelease fetches that manifest over
 * HTTPS. The HTTPS tests run against an HttpsStub on loopback.
 */
#include "selfupdate/release.hpp"

#include <gtest/gtest.h>

#include "settings/settings.hpp"
#include "unit/support/https_stub.hpp"
#include "unit/temp_dir.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

TEST(IsNewer, ComparesComponentsAsNumbers) {
    struct Case {
        const char* current;
        const char* latest;
        bool newer;
    };
    // The expected results show the rules. Each dot-separated piece keeps its leading digits, so
    // "54-rc1" counts as 54 and equals the current version, while "0.2.54-rc.1" becomes 0,2,54,1
    // and is newer. Trailing zero pieces compare equal, so "1.2" and "1.2.0" are the same. A
    // latest version that cannot be parsed is never newer; examples are "0.2.x", "1.0.", "V0.2.55"
    // and a number past int64's maximum. A current version that cannot be parsed, such as "dev" or
    // "", makes any parsable latest version newer.
    const Case cases[] = {
        {"0.2.54", "0.2.55", true},       {"0.2.54", "0.2.54", false},      {"0.2.54", "0.2.53", false},
        {"0.2.54", "0.2.100", true},      {"0.2.54", "0.10.0", true},       {"0.2.54", "0.3", true},
        {"0.2.54", "0.2.54.0", false},    {"0.2.54", "0.2.54.1", true},     {"1.2", "1.2.0", false},
        {"0.2.54", "v0.2.55", true},      {"0.2.54", "V0.2.55", false},     {"0.2.54", "0.2.54-rc1", false},
        {"0.2.54", "0.2.55-rc1", true},   {"0.2.54", "0.2.54-rc.1", true},  {"0.2.54", "0.2.x", false},
        {"0.2.54", "1.0.", false},        {"0.2.54", "dev", false},         {"dev", "0.0.1", true},
        {"dev", "dev", false},            {"", "0.2.55", true},
        // Beyond the table: white space, a second "v", leading zeros, int64's edge.
        {"0.2.54", " 0.2.55\n", true},    {"0.2.54", "vv0.2.55", false},    {"0.2.54", "0.2.055", true},
        {"0.2.54", "9223372036854775807", true}, {"0.2.54", "9223372036854775808", false},
        {"9223372036854775807", "9223372036854775807.1", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(selfupdate::IsNewer(c.current, c.latest), c.newer) << c.current << " -> " << c.latest;
}

TEST(ParseVersion, KeepsLeadingDigitsOfEachPiece) {
    // "3+build" keeps its leading 3 and "02" reads as 2. Blanks only, an empty piece and a leading
    // '-' each give nullopt.
    EXPECT_EQ(selfupdate::parseVersion("v1.02.3+build.7"), (std::vector<int64_t>{1, 2, 3, 7}));
    EXPECT_EQ(selfupdate::parseVersion("  "), std::nullopt);
    EXPECT_EQ(selfupdate::parseVersion("1..2"), std::nullopt);
    EXPECT_EQ(selfupdate::parseVersion("-1.2"), std::nullopt);
}

class BaseURLTest : public TempDirTest {};

TEST_F(BaseURLTest, TrimsBlanksAndEveryTrailingSlash) {
    const std::string fallback(settings::serviceURL());
    // Blanks are trimmed from the end first and slashes after, once each. So "agent///  \t"
    // becomes "agent", but "agent  ///" keeps its inner spaces. " // " loses its blanks on both
    // sides, then its slashes, and an empty result falls back to serviceURL.
    const std::pair<const char*, std::string> cases[] = {
        {"https://rel.example/agent///  \t", "https://rel.example/agent"},
        {"https://rel.example/agent  ///", "https://rel.example/agent  "},
        {"https://rel.example", "https://rel.example"},
        {"/", fallback},
        {" // ", fallback},
        {"", fallback},
    };
    for (const auto& [value, want] : cases) {
        setEnv("NUVRA_AGENT_BASE_URL", value);
        EXPECT_EQ(selfupdate::BaseURL(), want) << value;
    }
    // unsetEnv also records the variable, so TearDown restores whatever the environment held
    // before the test.
    unsetEnv("NUVRA_AGENT_BASE_URL");
    EXPECT_EQ(selfupdate::BaseURL(), fallback);
}

TEST(DecodeRelease, ReadsTheFirstValueAndMatchesKeysInAnyCase) {
    // Only the first JSON value is read, so the trailing junk is ignored. Keys match whatever
    // their case, and values that are not needed, like "notes", may have any type.
    auto r = selfupdate::decodeRelease(R"({"Version":"0.2.55","OPENWORK":"1.4","notes":[1,2]} trailing junk)");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->version, "0.2.55");
    EXPECT_EQ(r->openwork, "1.4");

    // The exact-case "version" is chosen over "VERSION" even though it comes second, and its value
    // is kept as is, "v" and trailing space included.
    auto exact = selfupdate::decodeRelease(R"({"VERSION":"9.9.9","version":"v0.2.55 "})");
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->version, "v0.2.55 ");

    auto nulls = selfupdate::decodeRelease(R"({"version":null,"openwork":null})");
    ASSERT_TRUE(nulls);
    EXPECT_EQ(nulls->version, "");
}

TEST(DecodeRelease, RefusesWhatIsNoManifest) {
    // The rejected bodies are: nothing, blanks, an unclosed object, a number where a string is
    // needed, a boolean for openwork, an array and a bare string.
    const char* bad[] = {"", "   ", R"({"version":"0.2.55")", R"({"version":55})", R"({"openwork":true,"version":"1"})",
                         "[1]", "\"0.2.55\""};
    for (const char* body : bad) EXPECT_FALSE(selfupdate::decodeRelease(body)) << body;
}

class LatestReleaseTest : public TempDirTest {};

TEST_F(LatestReleaseTest, ReturnsTheServedVersionUnchanged) {
    // The route shows that LatestRelease appends "/release.json" to the base URL. The served
    // "v0.2.55" comes back without normalising, and the unknown key "x" is ignored.
    HttpsStub stub(json{{"GET /rel/release.json", {{"body", R"({"version":"v0.2.55","openwork":"","x":1})"}}}});
    ASSERT_TRUE(stub.started()) << stub.failure();
    auto r = selfupdate::LatestRelease(stub.url() + "/rel", 5s);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->version, "v0.2.55");
    EXPECT_EQ(r->openwork, "");
}

TEST_F(LatestReleaseTest, ReportsEachFailureWithItsMessage) {
    // One JSON object whose end lies past the 65,536 bytes that are read.
    const std::string padded = R"({"version":"0.2.55","pad":")" + std::string(70000, 'x') + "\"}";
    HttpsStub stub(json{
        {"GET /missing/release.json", {{"status", 404}}},
        {"GET /empty/release.json", {{"body", ""}}},
        {"GET /blank/release.json", {{"body", R"({"version":""})"}}},
        {"GET /large/release.json", {{"body", padded}}},
    });
    ASSERT_TRUE(stub.started()) << stub.failure();
    auto message = [&](const std::string& path) {
        auto r = selfupdate::LatestRelease(stub.url() + path, 5s);
        return r ? std::string("ok") : r.error().message();
    };
    // A non-2xx status is reported with the full manifest URL and the status text. An empty body
    // and an over-long object both fail in decoding, and a blank version fails after decoding with
    // a message of its own.
    EXPECT_EQ(message("/missing"), "release manifest " + stub.url() + "/missing/release.json returned 404 Not Found");
    EXPECT_TRUE(message("/empty").starts_with("decode release manifest: ")) << message("/empty");
    EXPECT_EQ(message("/blank"), "release manifest has no version");
    EXPECT_TRUE(message("/large").starts_with("decode release manifest: ")) << message("/large");
}

TEST_F(LatestReleaseTest, PassesTransportFailuresOnUnchanged) {
    // Nothing listens on port 1 of loopback.
    auto r = selfupdate::LatestRelease("https://127.0.0.1:1", 5s);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("Get \"https://127.0.0.1:1/release.json\": ")) << r.error().message();
}
