/*
 * Tests how the opencode version to install is chosen and how the latest release is fetched.
 * ResolveVersion takes the override variable first. Without tracking it uses the pinned bundled
 * version. With tracking it reuses a marker file younger than a day; otherwise it asks the
 * releases API, here served by HttpsStub on loopback, and records the answer. If that lookup
 * fails, it falls back to the marker's version with a warning, or silently to the pinned one.
 * resolve() runs it with warnings captured in memory, and release() builds the stub's route table
 * for the latest-release request.
 */
#include "opencode/version.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "opencode/bundled/bundled.hpp"
#include "unit/support/https_stub.hpp"
#include "unit/temp_dir.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The GitHub API origin of the loopback settings the test runner links.
constexpr int kGitHubPort = 47802;
// Route keys are the method and path joined by one space, the same form the recorded requests are
// compared against below.
const std::string kLatestRoute = "GET /repos/anomalyco/opencode/releases/latest";

std::string pinned() { return std::string(base::trimSpace(bundled::Version())); }

// Maps the single latest-release route to an answer object such as {"body": ...} or {"status":
// 403}.
json release(const json& answer) { return json{{kLatestRoute, answer}}; }

std::string markerText(const std::string& version, base::Time checkedAt) {
    // Builds the compact marker form, with version first and a nanosecond RFC 3339 time.
    return R"({"version":")" + version + R"(","checked_at":")" + base::formatRFC3339Nano(checkedAt) + R"("})";
}

struct Resolved {
    base::Result<std::string> version;
    std::string warnings;
};

Resolved resolve() {
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    // The stream must be closed before buf and len are read, since only then do they hold the
    // final text.
    Resolved r{opencode::ResolveVersion(out), {}};
    std::fclose(out);
    r.warnings.assign(buf, len);
    std::free(buf);
    return r;
}

}  // namespace

class VersionTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        unsetEnv("NUVRA_AGENT_OPENCODE_VERSION");
        unsetEnv("NUVRA_AGENT_OPENCODE_TRACK_LATEST");
        // Inherited certificate settings are cleared; the stub made in each test supplies what it
        // needs, as the transport test shows by removing SSL_CERT_FILE again.
        unsetEnv("SSL_CERT_FILE");
        unsetEnv("SSL_CERT_DIR");
        // Assumes the fixture's HOME is dir/home and XDG_DATA_HOME is unset.
        marker = dir + "/home/.local/share/nuvra-agent/opencode/latest.json";
    }
    void writeMarker(const std::string& text) {
        ASSERT_TRUE(base::mkdirAll(base::dirName(marker), 0755));
        ASSERT_TRUE(base::writeFile(marker, text, 0644));
    }
    std::string marker;
};

TEST_F(VersionTest, MarkerPathFollowsTheDataDirectory) {
    EXPECT_EQ(*opencode::markerPath(), marker);
    setEnv("XDG_DATA_HOME", dir + "/xdg");
    // XDG_DATA_HOME replaces the whole HOME/.local/share prefix.
    EXPECT_EQ(*opencode::markerPath(), dir + "/xdg/nuvra-agent/opencode/latest.json");
}

TEST_F(VersionTest, OverrideIsTakenAsGivenLessOneLeadingV) {
    // Exactly one leading v is dropped and nothing else changes: whitespace stays, and "v" alone
    // becomes the empty string, which is still returned as the version.
    struct Case {
        std::string value, want;
    } cases[] = {{"v1.2.3", "1.2.3"}, {"1.2.3", "1.2.3"}, {"vv1", "v1"}, {" 1.2.3 ", " 1.2.3 "}, {" v1", " v1"}, {"v", ""}};
    // Tracking is switched on and HOME is gone: reading the marker would fail.
    setEnv("NUVRA_AGENT_OPENCODE_TRACK_LATEST", "1");
    // Success here proves the override is honoured before the marker or HOME is consulted.
    unsetEnv("HOME");
    for (const auto& c : cases) {
        setEnv("NUVRA_AGENT_OPENCODE_VERSION", c.value);
        auto r = resolve();
        ASSERT_TRUE(r.version) << c.value << ": " << r.version.error().message();
        EXPECT_EQ(*r.version, c.want) << c.value;
        EXPECT_EQ(r.warnings, "");
    }
}

TEST_F(VersionTest, PinnedVersionUnlessTrackingIsSwitchedOn) {
    // An empty override counts as none, and an empty tracking value counts as off.
    setEnv("NUVRA_AGENT_OPENCODE_VERSION", "");
    for (bool unset : {true, false}) {
        if (unset) unsetEnv("NUVRA_AGENT_OPENCODE_TRACK_LATEST");
        else setEnv("NUVRA_AGENT_OPENCODE_TRACK_LATEST", "");
        auto r = resolve();
        ASSERT_TRUE(r.version) << r.version.error().message();
        EXPECT_EQ(*r.version, pinned());
        EXPECT_EQ(r.warnings, "");
    }
    // Without tracking nothing is written, so not even the data directory appears.
    EXPECT_FALSE(base::exists(dir + "/home/.local"));
}

TEST_F(VersionTest, TrackingWithoutAHomeFailsWithTheDataDirError) {
    setEnv("NUVRA_AGENT_OPENCODE_TRACK_LATEST", "1");
    unsetEnv("HOME");
    auto r = resolve();
    ASSERT_FALSE(r.version);
    EXPECT_EQ(r.version.error().message(), "resolve home dir: $HOME is not defined");
    // The error comes through unchanged from the marker path lookup.
    EXPECT_EQ(opencode::markerPath().error().message(), "resolve home dir: $HOME is not defined");
}

TEST_F(VersionTest, TrackingLooksUpTheLatestReleaseAndRecordsItCompactly) {
    HttpsStub stub(release({{"body", {{"tag_name", "v1.20.0"}, {"name", "v1.20.0"}, {"draft", false}}}}), kGitHubPort);
    ASSERT_TRUE(stub.started()) << stub.failure();
    setEnv("NUVRA_AGENT_OPENCODE_TRACK_LATEST", "0");  // any non-empty value tracks

    base::Time before = base::now();
    auto r = resolve();
    base::Time after = base::now();
    ASSERT_TRUE(r.version) << r.version.error().message();
    EXPECT_EQ(*r.version, "1.20.0");
    EXPECT_EQ(r.warnings, "");

    auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method + " " + seen[0].path, kLatestRoute);
    // The lookup sends no authorization header.
    EXPECT_FALSE(seen[0].headers.contains("authorization"));

    auto text = base::readFile(marker);
    ASSERT_TRUE(text);
    // The marker must be exactly this compact JSON; the time ends in Z, and its fraction, if any,
    // has no trailing zeros.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        *text, m, std::regex(R"re(\{"version":"1\.20\.0","checked_at":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?Z)"\})re")))
        << *text;
    auto checkedAt = base::parseRFC3339(m[1].str());
    ASSERT_TRUE(checkedAt);
    // The recorded time lies between the two clock readings taken around the call.
    EXPECT_GE(*checkedAt, before);
    EXPECT_LE(*checkedAt, after);
    EXPECT_EQ(base::statPath(marker)->st_mode & 0777, 0644u);
    EXPECT_EQ(base::statPath(base::dirName(marker))->st_mode & 0777, 0755u);

    // Now fresh: no second lookup.
    r = resolve();
    // A marker written moments ago is fresh, so the stub still counts one request.
    EXPECT_EQ(*r.version, "1.20.0");
    EXPECT_EQ(stub.requests().size(), 1u);
}

TEST_F(VersionTest, OnlyAFreshMarkerSavesTheLookup) {
    HttpsStub stub(release({{"body", {{"tag_name", "v2.0.0"}}}}), kGitHubPort);
    ASSERT_TRUE(stub.started()) << stub.failure();
    // Any non-empty tracking value, here "true", turns tracking on.
    setEnv("NUVRA_AGENT_OPENCODE_TRACK_LATEST", "true");
    base::Time now = base::now();
    // The cases show the freshness rule. A time less than 24 hours old, or any future time, is
    // trusted, and extra keys are ignored. Exactly 24 hours old, year one, an unreadable or
    // missing time, an empty version, or text that is not a complete JSON object all cause a
    // lookup. The "other zone" case writes the UTC clock reading of now+1h with a +01:00 offset,
    // which names the same instant as now.
    struct Case {
        std::string name, marker, want;
    } cases[] = {
        {"23h59m old", markerText("1.5.0", now - 23h - 59min), "1.5.0"},
        {"in the future", markerText("1.5.0", now + 1h), "1.5.0"},
        {"far future", R"({"version":"1.5.0","checked_at":"9999-12-31T23:59:59Z"})", "1.5.0"},
        {"other zone", R"({"version":"1.5.0","checked_at":")" + base::formatRFC3339(now + 1h).substr(0, 19) + R"(+01:00"})",
         "1.5.0"},
        {"extra keys", R"({"note":1,"version":"1.5.0","checked_at":")" + base::formatRFC3339Nano(now) + R"("})", "1.5.0"},
        {"24h old", markerText("1.5.0", now - 24h), "2.0.0"},
        {"year one", R"({"version":"1.5.0","checked_at":"0001-01-01T00:00:00Z"})", "2.0.0"},
        {"unparseable time", R"({"version":"1.5.0","checked_at":"yesterday"})", "2.0.0"},
        {"no time", R"({"version":"1.5.0"})", "2.0.0"},
        {"empty version", markerText("", now), "2.0.0"},
        {"torn", R"({"version":"1.5.0","checked_at":")", "2.0.0"},
        {"not JSON", "1.5.0", "2.0.0"},
    };
    for (const auto& c : cases) {
        writeMarker(c.marker);
        size_t requestsBefore = stub.requests().size();
        auto r = resolve();
        ASSERT_TRUE(r.version) << c.name << ": " << r.version.error().message();
        EXPECT_EQ(*r.version, c.want) << c.name;
        EXPECT_EQ(r.warnings, "") << c.name;
        // Every case expecting 2.0.0 must have made one request; all others must have made none.
        bool looked = c.want == "2.0.0";
        EXPECT_EQ(stub.requests().size() - requestsBefore, looked ? 1u : 0u) << c.name;
        // A lookup overwrites the marker with the new version, while a trusted marker stays byte
        // for byte.
        if (looked) EXPECT_TRUE(base::readFile(marker)->starts_with(R"({"version":"2.0.0","checked_at":")")) << c.name;
        else EXPECT_EQ(*base::readFile(marker), c.marker) << c.name;
    }
}

TEST_F(VersionTest, FailedLookupFallsBackToTheRememberedOrPinnedVersion) {
    setEnv("NUVRA_AGENT_OPENCODE_TRACK_LATEST", "1");
    // 25 hours old, so it is always stale and never saves the lookup.
    std::string stale = markerText("1.5.0", base::now() - 25h);
    // Three ways a lookup can fail, each with the reason text that appears inside the warning.
    struct Failure {
        json answer;
        std::string reason;
    } failures[] = {
        {{{"status", 403}, {"body", {{"message", "API rate limit exceeded"}}}}, "GitHub API returned 403 Forbidden"},
        {{{"body", {{"tag_name", "v"}}}}, "no tag_name in release response"},
        // Never stored, never used: as if the server could not be reached.
        {{{"body", {{"tag_name", "v.."}}}}, "tag_name \"v..\" is not a usable version"},
    };
    // A warning is printed only when the marker supplies a usable version to fall back on; falling
    // back to the pinned version is silent.
    struct Case {
        std::string name;
        std::optional<std::string> marker;
        std::string want;
        bool warned;
    } cases[] = {
        {"no marker", std::nullopt, pinned(), false},
        {"empty version", markerText("", base::now() - 25h), pinned(), false},
        {"stale", stale, "1.5.0", true},
        {"version before a bad time", R"({"version":"1.5.0","checked_at":"bogus"})", "1.5.0", true},
        // Decoding stops at the bad time, so the version after it is never read.
        {"version after a bad time", R"({"checked_at":"bogus","version":"1.5.0"})", pinned(), false},
    };
    for (const auto& f : failures) {
        HttpsStub stub(release(f.answer), kGitHubPort);
        ASSERT_TRUE(stub.started()) << stub.failure();
        for (const auto& c : cases) {
            // Each case starts without a marker; removeFile must report success even when the file
            // is already absent.
            ASSERT_TRUE(base::removeFile(marker));
            if (c.marker) writeMarker(*c.marker);
            // Every call tries again and warns again.
            for (int call = 0; call < 2; ++call) {
                auto r = resolve();
                ASSERT_TRUE(r.version) << c.name << ": " << r.version.error().message();
                EXPECT_EQ(*r.version, c.want) << c.name;
                EXPECT_EQ(r.warnings, c.warned ? "nuvra-agent: could not check for the latest opencode (" + f.reason +
                                                     "), using v1.5.0\n"
                                               : "")
                    << c.name;
            }
            // A failed lookup never rewrites an existing marker and never creates one.
            if (c.marker) EXPECT_EQ(*base::readFile(marker), *c.marker) << c.name;
            else EXPECT_FALSE(base::exists(marker)) << c.name;
        }
        // Five cases times two calls gives ten requests per failure kind; no stale or broken
        // marker saves one.
        EXPECT_EQ(stub.requests().size(), 2 * std::size(cases));
    }
}

TEST_F(VersionTest, LookupTransportFailureIsPassedOnUnchanged) {
    HttpsStub stub(release({{"body", {{"tag_name", "v2.0.0"}}}}), kGitHubPort);
    ASSERT_TRUE(stub.started()) << stub.failure();
    unsetEnv("SSL_CERT_FILE");  // the stub's CA is no longer trusted

    // Transport errors read as Get "<url>": followed by the library's reason.
    const std::string op = "Get \"" + stub.url() + "/repos/anomalyco/opencode/releases/latest\": ";
    auto latest = opencode::fetchLatestVersion();
    ASSERT_FALSE(latest);
    const std::string reason = latest.error().message();
    // Only the prefix is fixed, since the TLS library words the rest.
    EXPECT_TRUE(reason.starts_with(op + "SSL certificate problem: ")) << reason;

    setEnv("NUVRA_AGENT_OPENCODE_TRACK_LATEST", "1");
    writeMarker(markerText("1.5.0", base::now() - 48h));
    auto r = resolve();
    ASSERT_TRUE(r.version);
    EXPECT_EQ(*r.version, "1.5.0");
    // The fetch error text is placed into the warning unchanged.
    EXPECT_EQ(r.warnings, "nuvra-agent: could not check for the latest opencode (" + reason + "), using v1.5.0\n");
}

TEST_F(VersionTest, LatestReleaseAnswers) {
    // Each case starts its own stub. A successful answer drops one leading v, may carry other
    // fields or trailing bytes after the JSON object, and may arrive after a 301 redirect that is
    // followed.
    struct Case {
        std::string name;
        json routes;
        base::Result<std::string> want;
    } cases[] = {
        {"tag with v", release({{"body", {{"tag_name", "v1.2.3"}}}}), "1.2.3"},
        {"tag without v", release({{"body", {{"name", "x"}, {"tag_name", "1.2.3"}}}}), "1.2.3"},
        {"one v only", release({{"body", {{"tag_name", "vv2"}}}}), "v2"},
        {"trailing data", release({{"body", R"({"tag_name":"v4"} and more)"}}), "4"},
        {"redirected",
         json{{kLatestRoute, {{"status", 301}, {"redirect", "/repositories/1/releases/latest"}}},
              {"GET /repositories/1/releases/latest", {{"body", {{"tag_name", "v3.0.0"}}}}}},
         "3.0.0"},
        {"tag v alone", release({{"body", {{"tag_name", "v"}}}}), base::fail("no tag_name in release response")},
        {"tag that names no folder", release({{"body", {{"tag_name", "v.."}}}}),
         base::fail("tag_name \"v..\" is not a usable version")},
        {"tag with a slash", release({{"body", {{"tag_name", "v1/../../x"}}}}),
         base::fail("tag_name \"v1/../../x\" is not a usable version")},
        {"tag with an escape sequence", release({{"body", {{"tag_name", "v1\x1b[2J"}}}}),
         base::fail("tag_name \"v1\\x1b[2J\" is not a usable version")},
        {"no tag", release({{"body", json::object()}}), base::fail("no tag_name in release response")},
        {"null tag", release({{"body", {{"tag_name", nullptr}}}}), base::fail("no tag_name in release response")},
        {"null body", release({{"body", "null"}}), base::fail("no tag_name in release response")},
        {"forbidden", release({{"status", 403}, {"body", {{"tag_name", "v9"}}}}),
         base::fail("GitHub API returned 403 Forbidden")},
        {"not found", release({{"status", 404}}), base::fail("GitHub API returned 404 Not Found")},
    };
    // A tag must also be usable as a folder name: "..", a slash and an escape character are
    // rejected, the last shown as \x1b in the message. An error status fails even when the body
    // holds a tag, and its message carries the code and reason phrase.
    for (const auto& c : cases) {
        HttpsStub stub(c.routes, kGitHubPort);
        ASSERT_TRUE(stub.started()) << stub.failure();
        auto got = opencode::fetchLatestVersion();
        if (c.want) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().message();
            EXPECT_EQ(*got, *c.want) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name << ": " << *got;
            EXPECT_EQ(got.error().message(), c.want.error().message()) << c.name;
        }
    }

    // A body that is not JSON fails at decoding rather than with the missing-tag error.
    HttpsStub garbled(release({{"body", "<html>rate limited</html>"}}), kGitHubPort);
    ASSERT_TRUE(garbled.started()) << garbled.failure();
    auto got = opencode::fetchLatestVersion();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message().starts_with("decode release response: ")) << got.error().message();
}

TEST_F(VersionTest, AStoredVersionThatCannotNameAFolderCountsAsNone) {
    // A 503 makes every lookup fail, so the result shows which fallback applies.
    HttpsStub stub(release({{"status", 503}}), kGitHubPort);
    ASSERT_TRUE(stub.started()) << stub.failure();
    setEnv("NUVRA_AGENT_OPENCODE_TRACK_LATEST", "1");
    // Though only an hour old, a marker whose version cannot name a folder is neither trusted nor
    // used as a fallback. Each call therefore looks up, then falls back silently to the pinned
    // version.
    for (const char* version : {"..", "1.0/../../x"}) {
        writeMarker(markerText(version, base::now() - 1h));
        auto r = resolve();
        ASSERT_TRUE(r.version) << r.version.error().message();
        EXPECT_EQ(*r.version, pinned()) << version;
        EXPECT_EQ(r.warnings, "");
    }
    // One request per marker confirms that the fresh time did not save the lookup.
    EXPECT_EQ(stub.requests().size(), 2u);
}

TEST_F(VersionTest, AMarkerThatCannotBeWrittenDoesNotStopTheLookup) {
    HttpsStub stub(release({{"body", {{"tag_name", "v2.0.0"}}}}), kGitHubPort);
    ASSERT_TRUE(stub.started()) << stub.failure();
    setEnv("NUVRA_AGENT_OPENCODE_TRACK_LATEST", "1");
    // A file where the marker's directory belongs.
    ASSERT_TRUE(base::mkdirAll(base::dirName(base::dirName(marker)), 0755));
    // A plain file at the marker's directory path makes writing the marker impossible.
    ASSERT_TRUE(base::writeFile(base::dirName(marker), "", 0644));
    auto r = resolve();
    ASSERT_TRUE(r.version) << r.version.error().message();
    EXPECT_EQ(*r.version, "2.0.0");
    // The failed write gives no warning, and the looked-up version is still returned.
    EXPECT_EQ(r.warnings, "");
    // The blocking file is left as it was.
    EXPECT_EQ(*base::readFile(base::dirName(marker)), "");
}
