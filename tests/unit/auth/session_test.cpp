/*
 * Exercises the session record kept as session.json in the user config directory: saving writes a
 * 24-hour record with private permissions as indented JSON, loading turns missing or damaged
 * content into an invalid session rather than an error, and clearing succeeds even when there is
 * nothing to remove. Read, rename, mkdir and missing-HOME failures come back with fixed messages.
 * The fixture resolves the config directory and the session path after the base setup, and
 * writeRaw plants raw file contents for the load cases.
 */
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "auth/session.hpp"
#include "base/fs.hpp"
#include "base/time.hpp"
#include "paths/paths.hpp"
#include "unit/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

// Masks with 07777 so set-id and sticky bits would also show in comparisons; a failed stat is
// recorded as a test failure and the zeroed mode is returned.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class SessionTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Both lookups are dereferenced unchecked, so they must succeed under the fixture's
        // environment.
        configDir = *paths::ConfigDir();
        path = *auth::sessionPath();
    }
    // Creates the config directory as 0700 if needed and writes the text at 0600, bypassing
    // SaveSession so that any content can be loaded.
    void writeRaw(const std::string& text) {
        ASSERT_TRUE(base::mkdirAll(configDir, 0700));
        ASSERT_TRUE(base::writeFile(path, text, 0600));
    }
    std::string configDir;
    std::string path;
};

TEST_F(SessionTest, SaveWritesA24HourPrivateRecord) {
    EXPECT_EQ(path, configDir + "/session.json");
    base::Time before = base::now();
    auto s = auth::SaveSession("dev@nuvra.example");
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->Email, "dev@nuvra.example");
    EXPECT_LE(before, s->AuthenticatedAt);
    EXPECT_EQ(s->ExpiresAt - s->AuthenticatedAt, std::chrono::hours(24));
    EXPECT_TRUE(s->Valid());

    EXPECT_EQ(modeOf(configDir), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    // The layout is exact: two-space indent, keys email, authenticated_at and expires_at in that
    // order, times in RFC 3339 with nanoseconds, and no trailing newline.
    EXPECT_EQ(*base::readFile(path), "{\n  \"email\": \"dev@nuvra.example\",\n  \"authenticated_at\": \"" +
                                         base::formatRFC3339Nano(s->AuthenticatedAt) + "\",\n  \"expires_at\": \"" +
                                         base::formatRFC3339Nano(s->ExpiresAt) + "\"\n}");

    auto loaded = auth::LoadSession();
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->Email, s->Email);
    // Loaded times compare equal to the saved ones, so the nanosecond format keeps full precision.
    EXPECT_EQ(loaded->AuthenticatedAt, s->AuthenticatedAt);
    EXPECT_EQ(loaded->ExpiresAt, s->ExpiresAt);
    EXPECT_TRUE(loaded->Valid());
}

TEST_F(SessionTest, AnEmptyEmailIsLeftOutOfTheFile) {
    // The directory already exists as 0755, so the 0700 used by writeRaw and SaveSession does not
    // change it, as the check at the end shows.
    ASSERT_TRUE(base::mkdirAll(configDir, 0755));
    writeRaw("{}");
    // Loosens the planted file to 0644 to show that saving tightens it again.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    auto s = auth::SaveSession("");
    ASSERT_TRUE(s) << s.error().message();
    // With an empty email the key is left out entirely, and both times end in Z, so they are
    // written in UTC.
    EXPECT_TRUE(std::regex_match(*base::readFile(path),
                                 std::regex("\\{\n  \"authenticated_at\": \"[^\"]+Z\",\n  \"expires_at\": \"[^\"]+Z\"\n\\}")))
        << *base::readFile(path);
    EXPECT_EQ(modeOf(path), 0600u);  // a looser older file ends private
    EXPECT_EQ(modeOf(configDir), 0755u);
    EXPECT_EQ(auth::LoadSession()->Email, "");
}

TEST_F(SessionTest, ValidOnlyStrictlyBeforeExpiry) {
    struct Case {
        const char* name;
        base::Time expires;
        bool valid;
    } cases[] = {
        {"empty record", base::Time{}, false},
        {"expired a second ago", base::now() - 1s, false},
        {"expiring now", base::now(), false},
        {"an hour left", base::now() + 1h, true},
        {"years ahead", base::now() + std::chrono::days(3650), true},
    };
    for (const auto& c : cases) {
        auth::Session s;
        s.ExpiresAt = c.expires;
        EXPECT_EQ(s.Valid(), c.valid) << c.name;
    }
}

// Loading does not fail on bad content: unparsable text, null and a field of the wrong type each
// give an empty session, so a wrong-typed email also drops a good expiry; a missing expiry keeps
// the email but is invalid; a zone offset is accepted and unknown keys are ignored.
TEST_F(SessionTest, DamagedFilesLoadAsNoSession) {
    struct Case {
        const char* name;
        std::string content;
        std::string email;
        bool valid;
    } cases[] = {
        {"a lone brace", "{", "", false},
        {"zero bytes", "", "", false},
        {"not JSON", "session", "", false},
        {"email of the wrong type", R"({"email": 5, "expires_at": "2999-01-01T00:00:00Z"})", "", false},
        {"bad time", R"({"email": "a@b.example", "expires_at": "soon"})", "", false},
        {"no expiry", R"({"email": "a@b.example", "authenticated_at": "2026-01-01T00:00:00Z"})", "a@b.example", false},
        {"far future", R"({"expires_at": "2999-01-01T00:00:00+02:00", "other": true})", "", true},
        {"null", "null", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeRaw(c.content);
        auto s = auth::LoadSession();
        ASSERT_TRUE(s) << s.error().message();
        EXPECT_EQ(s->Email, c.email);
        EXPECT_EQ(s->Valid(), c.valid);
    }
}

TEST_F(SessionTest, MissingAndUnreadableFiles) {
    auto s = auth::LoadSession();
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_FALSE(s->Valid());
    // A missing file is an invalid session, not an error, and clearing a missing file succeeds.
    EXPECT_TRUE(auth::ClearSession());

    // A directory at the session path makes the read fail.
    ASSERT_TRUE(base::mkdirAll(path, 0700));
    s = auth::LoadSession();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "read " + path + ": is a directory");

    auto saved = auth::SaveSession("a@b.example");
    ASSERT_FALSE(saved);
    // Saving writes a sibling named path.tmp- plus digits and renames it over the target; renaming
    // onto a directory fails, and that error carries the write session prefix.
    EXPECT_TRUE(std::regex_match(saved.error().message(),
                                 std::regex("write session: rename " + path + "\\.tmp-[0-9]+ " + path + ": is a directory")))
        << saved.error().message();
}

TEST_F(SessionTest, ADirectoryThatCannotBeMadeIsReportedUnchanged) {
    const std::string parent = base::dirName(configDir);
    ASSERT_TRUE(base::mkdirAll(base::dirName(parent), 0755));
    // Turning the parent of the config directory into a regular file makes creating the directory
    // fail, and that error is returned without any added prefix.
    ASSERT_TRUE(base::writeFile(parent, "", 0644));
    auto s = auth::SaveSession("a@b.example");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "mkdir " + parent + ": not a directory");
}

TEST_F(SessionTest, ClearRemovesTheRecord) {
    ASSERT_TRUE(auth::SaveSession("a@b.example"));
    EXPECT_TRUE(auth::ClearSession());
    EXPECT_FALSE(base::exists(path));
    EXPECT_FALSE(auth::LoadSession()->Valid());
    // A second clear, with the file already gone, still succeeds.
    EXPECT_TRUE(auth::ClearSession());
}

TEST_F(SessionTest, WithoutAHomeEveryOperationFails) {
    // Every operation resolves the config directory from HOME, so all four return the same
    // resolution error.
    unsetEnv("HOME");
    const std::string want = "resolve user config dir: $HOME is not defined";
    EXPECT_EQ(auth::sessionPath().error().message(), want);
    EXPECT_EQ(auth::LoadSession().error().message(), want);
    EXPECT_EQ(auth::SaveSession("a@b.example").error().message(), want);
    EXPECT_EQ(auth::ClearSession().error().message(), want);
}

}  // namespace
