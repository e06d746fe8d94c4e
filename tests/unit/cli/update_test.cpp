/*
 * Tests maybePromptUpdate against a local HTTPS stub that stands in for the release server. A
 * shell script placed first on PATH stands in for osascript. The prompt fetches release.json and
 * shows a dialog only when that file names a newer version and osascript is found. "Update now"
 * goes on to download, while "Later" stops after release.json. StderrCapture collects the prompt's
 * messages, and the stub's request paths show how far each run got.
 */
#include "cli/update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "base/env.hpp"
#include "base/fs.hpp"
#include "settings/settings.hpp"
#include "unit/selfupdate/minisign_keys.hpp"
#include "unit/support/https_stub.hpp"
#include "unit/temp_dir.hpp"

using nlohmann::json;

namespace {

// A version that would end the dialog's script string and run a command if
// it reached the script unescaped; its leading digits still make it newer.
const std::string kHostile = "0.2.99\" & do shell script \"touch /tmp/owned";

// Standard error of the process while it lives, for the prompt's messages.
class StderrCapture {
public:
    // stderr is flushed before the redirect so earlier buffered text reaches the real stream.
    // Descriptor 2 then points at an anonymous temporary file, and saved_ keeps the original
    // descriptor.
    StderrCapture() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
        std::fflush(stderr);
        ::dup2(::fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    // stderr is restored before reading, so nothing written afterwards is mixed into the result.
    // This works only once, because file_ is closed and set to null.
    std::string text() {
        restore();
        std::string out;
        std::rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
        std::fclose(file_);
        file_ = nullptr;
        return out;
    }

private:
    void restore() {
        // A saved_ of -1 marks the restore as done, so the destructor after text() does nothing.
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::FILE* file_;
    int saved_;
};

}  // namespace

class UpdatePromptTest : public TempDirTest {
protected:
    // TMPDIR points at the test directory, so the update's work folder would appear there, where
    // the failure test looks for leftovers.
    void SetUp() override {
        TempDirTest::SetUp();
        bin = dir + "/bin";
        ASSERT_TRUE(base::mkdirAll(bin, 0755));
        // Found first; the rest of PATH still has node and minisign (and no osascript off macOS).
        setEnv("PATH", bin + ":" + base::getEnv("PATH"));
        setEnv("TMPDIR", dir);
        argsFile = dir + "/osascript.args";
    }

    // An osascript that records its arguments, one a line, and reports `button`.
    void fakeOsascript(const std::string& button) {
        // The script overwrites argsFile with one argument per line. It then prints the reply in
        // osascript's "button returned:" form.
        std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argsFile +
                             "'\necho 'button returned:" + button + "'\n";
        ASSERT_TRUE(base::writeFile(bin + "/osascript", script, 0755));
    }

    // A release folder announcing `version` whose list is signed by the key
    // the test build trusts, but whose package is missing.
    json releaseRoutes(const std::string& version) {
        const std::string keys = NUVRA_TEST_RELEASE_KEY_DIR;
        minisign_tool::KeyPair key{keys + "/minisign.pub", keys + "/minisign.key"};
        const std::string list = dir + "/SHA256SUMS";
        // The list has one 64-character checksum line for the linux x64 package. No route serves
        // that package, so the stub answers it with 404.
        EXPECT_TRUE(base::writeFile(list, std::string(64, 'a') + "  nuvra-agent-linux-x64.tar.gz\n", 0644));
        EXPECT_TRUE(minisign_tool::sign(key, list, false));
        return json{
            {"GET /release.json", {{"body", json{{"version", version}}}}},
            {"GET /SHA256SUMS", {{"body_file", list}}},
            {"GET /SHA256SUMS.minisig", {{"body_file", list + ".minisig"}}},
        };
    }

    // These are the request paths in the order the stub received them.
    std::vector<std::string> paths(const HttpsStub& stub) {
        std::vector<std::string> out;
        for (const auto& r : stub.requests()) out.push_back(r.path);
        return out;
    }

    std::string bin, argsFile;
};

// With no osascript reachable, the prompt writes nothing and makes no request after release.json.
TEST_F(UpdatePromptTest, WithoutOsascriptTheAnswerIsNo) {
    HttpsStub stub(releaseRoutes("0.2.99"));
    ASSERT_TRUE(stub.started()) << stub.failure();
    setEnv("NUVRA_AGENT_BASE_URL", stub.url());
    StderrCapture err;
    cli::maybePromptUpdate();
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(paths(stub), std::vector<std::string>{"/release.json"});
}

// In the expected script, every double quote in the version has a backslash before it, so the
// whole version stays inside the dialog's string. After "Later", nothing more is fetched.
TEST_F(UpdatePromptTest, TheDialogShowsServerTextOnlyInsideItsString) {
    fakeOsascript("Later");
    HttpsStub stub(releaseRoutes(kHostile));
    ASSERT_TRUE(stub.started()) << stub.failure();
    setEnv("NUVRA_AGENT_BASE_URL", stub.url());
    StderrCapture err;
    cli::maybePromptUpdate();
    EXPECT_EQ(err.text(), "");
    const std::string v(settings::version());
    EXPECT_EQ(base::readFile(argsFile).value_or(""),
              "-e\ndisplay dialog \"A new version of nuvra-agent is available (v" + v +
                  " -> v0.2.99\\\" & do shell script \\\"touch /tmp/owned). Update now?\" buttons {\"Later\", "
                  "\"Update now\"} default button \"Update now\" with title \"nuvra-agent\"\n");
    EXPECT_EQ(paths(stub), std::vector<std::string>{"/release.json"});
}

// The download message comes first, then the failure with a nuvra-agent prefix. maybePromptUpdate
// still returns normally.
TEST_F(UpdatePromptTest, AFailedUpdateIsReportedAndTheCommandGoesOn) {
    fakeOsascript("Update now");
    HttpsStub stub(releaseRoutes("0.2.99"));
    ASSERT_TRUE(stub.started()) << stub.failure();
    setEnv("NUVRA_AGENT_BASE_URL", stub.url());
    StderrCapture err;
    cli::maybePromptUpdate();
    EXPECT_EQ(err.text(), "Downloading nuvra-agent v0.2.99...\nnuvra-agent: update failed: " + stub.url() +
                              "/nuvra-agent-linux-x64.tar.gz returned 404 Not Found\n");
    // The update folder goes with the failure: nothing would ever use it.
    auto left = base::listDir(dir).value_or(std::vector<std::string>{});
    for (const auto& name : left) EXPECT_FALSE(name.starts_with("nuvra-agent-update-")) << name;
}

// Three cases end quietly with no dialog, so argsFile is never written: an older version,
// unparsable JSON, and an address with no server.
TEST_F(UpdatePromptTest, NoDialogUnlessANewerReleaseIsReadable) {
    fakeOsascript("Update now");
    HttpsStub stub(json{{"GET /older/release.json", {{"body", R"({"version":"0.0.1"})"}}},
                        {"GET /broken/release.json", {{"body", "{"}}}});
    ASSERT_TRUE(stub.started()) << stub.failure();
    for (const std::string& base : {stub.url() + "/older", stub.url() + "/broken", std::string("https://127.0.0.1:1")}) {
        setEnv("NUVRA_AGENT_BASE_URL", base);
        StderrCapture err;
        cli::maybePromptUpdate();
        EXPECT_EQ(err.text(), "") << base;
        EXPECT_FALSE(base::exists(argsFile)) << base;
    }
}
