/*
 * Tests the credentials store (auth::Save, auth::Resolve, auth::FileResolver and auth::Clear) in a
 * temporary home with the environment key unset. The cases pin the file's exact text and modes,
 * and check that a failed write leaves the previous key and no temporary file. They cover how each
 * malformed record resolves and show that ErrNoCredentials survives wrapping. They also show that
 * NUVRA_LLM_API_KEY wins over the file, and that a key holding a line break is refused from either
 * source.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth/credentials.hpp"
#include "base/fs.hpp"
#include "base/time.hpp"
#include "paths/paths.hpp"
#include "unit/temp_dir.hpp"

namespace {

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Keeps the permission bits together with the setuid, setgid and sticky bits, dropping the
    // file-type bits.
    return st.st_mode & 07777;
}

class CredentialsTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Cleared so a key in the running environment cannot mask the file under test.
        unsetEnv("NUVRA_LLM_API_KEY");
        configDir = *paths::ConfigDir();
        path = *auth::CredentialsPath();
    }
    void writeRaw(const std::string& text) {
        ASSERT_TRUE(base::mkdirAll(configDir, 0700));
        // The record is written as given, so the tests can plant content Save would never produce.
        ASSERT_TRUE(base::writeFile(path, text, 0600));
    }
    std::string configDir;
    std::string path;
};

TEST_F(CredentialsTest, PathIsInTheConfigDirectory) { EXPECT_EQ(path, configDir + "/credentials.json"); }

TEST_F(CredentialsTest, SaveWritesThePrivateRecordByteForByte) {
    base::Time before = base::now();
    ASSERT_TRUE(auth::Save("  sk-key \"quoted\"  "));
    base::Time after = base::now();

    EXPECT_EQ(modeOf(configDir), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    std::string text = *base::readFile(path);
    std::smatch m;
    // The expected text: two-space indent, the key with its quotes escaped and its spaces kept,
    // then created_at, and no trailing newline.
    ASSERT_TRUE(std::regex_match(text, m,
                                 std::regex("\\{\n  \"llm_api_key\": \"  sk-key \\\\\"quoted\\\\\"  \",\n"
                                            "  \"created_at\": \"([^\"]+)\"\n\\}")))
        << text;
    auto created = base::parseRFC3339(m[1].str());
    ASSERT_TRUE(created);
    // The stored time is the one formatted, with the fraction's zeros dropped.
    EXPECT_EQ(base::formatRFC3339Nano(*created), m[1].str());
    EXPECT_TRUE(m[1].str().ends_with("Z"));
    // before and after bracket the call, so the recorded time must fall between them.
    EXPECT_LE(before, *created);
    EXPECT_LE(*created, after);

    auto creds = auth::Resolve();
    ASSERT_TRUE(creds) << creds.error().message();
    EXPECT_EQ(creds->LLMAPIKey, "  sk-key \"quoted\"  ");
    EXPECT_EQ(creds->CreatedAt, *created);
}

TEST_F(CredentialsTest, SaveLeavesAPrivateFileEvenOverALooserOne) {
    ASSERT_TRUE(base::mkdirAll(configDir, 0755));
    writeRaw("{\"llm_api_key\": \"old\"}");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_TRUE(auth::Save("new"));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(configDir), 0755u);  // an existing directory keeps its mode
    EXPECT_EQ(auth::FileResolver{}.Resolve()->LLMAPIKey, "new");
    // Only the final file is left, with no temporary file beside it.
    EXPECT_EQ(*base::listDir(configDir), std::vector<std::string>{"credentials.json"});
}

// A write that fails part-way must not cost the user the key they had. The
// file-size limit makes the write fail for root too.
TEST_F(CredentialsTest, AFailedSaveKeepsThePreviousKey) {
    ASSERT_TRUE(auth::Save("old-key"));
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ would otherwise end the test process when the write passes the limit; ignored, it
    // lets the write fail with "file too large" instead.
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 16;
    // 16 bytes is less than any record holding a 200-character key.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit and handler are restored right after the call and before any assertion, since a
    // failed ASSERT returns from the test early and would leave them in place.
    auto saved_ = auth::Save(std::string(200, 'k'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);

    ASSERT_FALSE(saved_);
    // The temporary name is the target plus ".tmp-" and digits, so the failure happened in the
    // temporary file, before any rename over the old key.
    EXPECT_TRUE(std::regex_match(saved_.error().message(),
                                 std::regex("write credentials: write " + path + "\\.tmp-[0-9]+: file too large")))
        << saved_.error().message();
    auto creds = auth::Resolve();
    ASSERT_TRUE(creds) << creds.error().message();
    EXPECT_EQ(creds->LLMAPIKey, "old-key");
    EXPECT_EQ(*base::listDir(configDir), std::vector<std::string>{"credentials.json"});
}

TEST_F(CredentialsTest, SaveReportsWhereItFailed) {
    // The configuration directory's parent is a regular file.
    const std::string parent = base::dirName(configDir);
    // Only the grandparent is created, so Save's directory creation meets a regular file where a
    // directory is expected.
    ASSERT_TRUE(base::mkdirAll(base::dirName(parent), 0755));
    ASSERT_TRUE(base::writeFile(parent, "", 0644));
    auto s = auth::Save("k");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "create config dir: mkdir " + parent + ": not a directory");

    ASSERT_TRUE(base::removeFile(parent));
    ASSERT_TRUE(auth::Save("old"));
    s = auth::Save("bad\xff");  // stored as given or not at all, never mangled
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "encode: a text is not valid UTF-8");
    EXPECT_EQ(auth::Resolve()->LLMAPIKey, "old");

    ASSERT_TRUE(base::removeFile(path));
    ASSERT_TRUE(base::mkdirAll(path, 0700));  // a directory where the file must go
    s = auth::Save("k");
    ASSERT_FALSE(s);
    // A directory in the target's place makes the final rename fail, after the temporary file was
    // written.
    EXPECT_TRUE(std::regex_match(s.error().message(),
                                 std::regex("write credentials: rename " + path + "\\.tmp-[0-9]+ " + path + ": is a directory")))
        << s.error().message();
}

TEST_F(CredentialsTest, FileContentsResolveAsRecorded) {
    struct Case {
        const char* name;
        std::string content;
        std::string wantKey;    // when the record resolves
        std::string wantError;  // "" for success; "none" for ErrNoCredentials; else after "parse <path>: "
    } cases[] = {
        {"empty key", R"({"llm_api_key": ""})", "", "none"},
        {"no key member", R"({"created_at": "2026-01-02T03:04:05Z"})", "", "none"},
        {"JSON null", "null", "", "none"},
        {"null key", R"({"llm_api_key": null})", "", "none"},
        {"extra members", R"({"llm_api_key": "k1", "extra": [1, {"x": 2}], "created_at": "2026-01-02T03:04:05.5Z"})", "k1", ""},
        {"null time", R"({"llm_api_key": "k2", "created_at": null})", "k2", ""},
        {"zero bytes", "", "",
         "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
        {"key of the wrong type", R"({"llm_api_key": 42})", "", "\"llm_api_key\" is a number, not a string"},
        {"time not RFC 3339", R"({"llm_api_key": "k", "created_at": "yesterday"})", "",
         "\"created_at\" is not an RFC 3339 time: \"yesterday\""},
        {"time of the wrong type", R"({"llm_api_key": "k", "created_at": 1})", "", "\"created_at\" is a number, not a string"},
        {"an array", "[1]", "", "expected a JSON object, got array"},
    };
    // Every case overwrites the same file, so each one resolves only its own content.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeRaw(c.content);
        auto creds = auth::Resolve();
        if (c.wantError.empty()) {
            ASSERT_TRUE(creds) << creds.error().message();
            EXPECT_EQ(creds->LLMAPIKey, c.wantKey);
        } else if (c.wantError == "none") {
            ASSERT_FALSE(creds);
            EXPECT_TRUE(creds.error().is(auth::ErrNoCredentials));
        } else {
            ASSERT_FALSE(creds);
            EXPECT_FALSE(creds.error().is(auth::ErrNoCredentials));
            EXPECT_EQ(creds.error().message(), "parse " + path + ": " + c.wantError);
        }
    }
    // Half a second is stored as ".5", showing the fraction is kept to its significant digit and
    // not padded.
    writeRaw(R"({"llm_api_key": "k", "created_at": "2026-01-02T03:04:05.5Z"})");
    EXPECT_EQ(base::formatRFC3339Nano(auth::Resolve()->CreatedAt), "2026-01-02T03:04:05.5Z");
}

TEST_F(CredentialsTest, NoCredentialsIsRecognisedByIdentityThroughWrapping) {
    auto creds = auth::Resolve();  // no file at all
    ASSERT_FALSE(creds);
    EXPECT_TRUE(creds.error().is(auth::ErrNoCredentials));
    EXPECT_EQ(creds.error().message(), "no credentials found — run `nuvra-agent login`");
    // Two levels of wrapping still match, while an error with the same text does not: matching
    // goes by identity, not by message.
    EXPECT_TRUE(base::wrap("prepare", base::wrap("resolve", creds.error())).is(auth::ErrNoCredentials));
    EXPECT_FALSE(base::Error("no credentials found — run `nuvra-agent login`").is(auth::ErrNoCredentials));
}

TEST_F(CredentialsTest, AnUnreadableFileIsAReadError) {
    // A directory at the path resolves to a read error, not to missing credentials.
    ASSERT_TRUE(base::mkdirAll(path, 0700));
    auto creds = auth::Resolve();
    ASSERT_FALSE(creds);
    EXPECT_EQ(creds.error().message(), "read credentials: read " + path + ": is a directory");
    EXPECT_FALSE(creds.error().is(auth::ErrNoCredentials));
}

TEST_F(CredentialsTest, TheEnvironmentKeyComesFirst) {
    writeRaw("{damaged");
    // A key of only spaces still counts: the variable is taken as given, and the damaged file does
    // not matter.
    setEnv("NUVRA_LLM_API_KEY", "  ");
    auto creds = auth::Resolve();
    ASSERT_TRUE(creds) << creds.error().message();
    EXPECT_EQ(creds->LLMAPIKey, "  ");
    // A key from the environment carries no creation time.
    EXPECT_EQ(creds->CreatedAt, base::Time{});
    // The file resolver alone still sees the damage.
    EXPECT_FALSE(auth::FileResolver{}.Resolve());

    // An empty variable counts as absent, so the file is used.
    setEnv("NUVRA_LLM_API_KEY", "");
    writeRaw(R"({"llm_api_key": "from-file"})");
    EXPECT_EQ(auth::Resolve()->LLMAPIKey, "from-file");
}

TEST_F(CredentialsTest, AKeyThatWouldSplitAHeaderIsRefused) {
    for (const char* key : {"sk-1\r\nX-Injected: 1", "sk-1\n", "\rsk-1"}) {
        setEnv("NUVRA_LLM_API_KEY", key);
        auto creds = auth::Resolve();
        ASSERT_FALSE(creds) << key;
        EXPECT_EQ(creds.error().message(), "NUVRA_LLM_API_KEY holds a control character");

        unsetEnv("NUVRA_LLM_API_KEY");
        // nlohmann::json escapes the CR and LF, so the file is valid JSON and the refusal comes
        // from the key check, not from the parser.
        writeRaw(nlohmann::json{{"llm_api_key", key}}.dump());
        creds = auth::Resolve();
        ASSERT_FALSE(creds) << key;
        EXPECT_EQ(creds.error().message(), "the stored key holds a control character \u2014 run `nuvra-agent login`");
    }
}

TEST_F(CredentialsTest, ClearRemovesTheFileAndToleratesItsAbsence) {
    // Clearing with no file succeeds, and so does clearing twice.
    EXPECT_TRUE(auth::Clear());
    ASSERT_TRUE(auth::Save("k"));
    EXPECT_TRUE(auth::Clear());
    EXPECT_FALSE(base::exists(path));
    EXPECT_TRUE(auth::Clear());
    EXPECT_TRUE(auth::Resolve().error().is(auth::ErrNoCredentials));

    // A non-empty directory at the path cannot be removed, and Clear reports it.
    ASSERT_TRUE(base::mkdirAll(path + "/inside", 0700));
    auto s = auth::Clear();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "remove " + path + ": is a directory");
}

TEST_F(CredentialsTest, WithoutAHomeEveryOperationFails) {
    unsetEnv("HOME");
    // Every operation fails with the same message, since each needs the config directory first.
    const std::string want = "resolve user config dir: $HOME is not defined";
    EXPECT_EQ(auth::CredentialsPath().error().message(), want);
    EXPECT_EQ(auth::Resolve().error().message(), want);
    EXPECT_EQ(auth::Save("k").error().message(), want);
    EXPECT_EQ(auth::Clear().error().message(), want);
}

}  // namespace
