/*
 * Tests DownloadVerified, which fetches a release folder's SHA256SUMS, its minisign signature and
 * the package. It checks the signature against the given public key and the package against its
 * listed digest, and retries the whole attempt when they disagree. publish() builds signed release
 * folders on disk, serve() exposes them through HttpsStub, and the fixture's progress file
 * collects the retry lines. kQuick allows five attempts 1 ms apart, so four retry lines precede a
 * final failure. A missing package or an undecodable key ends the call at once.
 */
#include "selfupdate/download.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "unit/file_text.hpp"
#include "unit/selfupdate/minisign_keys.hpp"
#include "unit/support/https_stub.hpp"
#include "unit/temp_dir.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const std::string kPackage = "nuvra-agent-linux-x64.tar.gz";
// Five attempts with a 1 ms pause keep retries fast; the "/5" in retryLine follows the same count.
const selfupdate::RetryPolicy kQuick{5, 1ms};

std::string retryLine(int n) {
    return "nuvra-agent: release files don't match yet (a deploy may be in progress) \u2014 retrying (" +
           std::to_string(n) + "/5)\u2026\n";
}

}  // namespace

class DownloadVerifiedTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Clears any inherited certificate file before each test's stub is made.
        unsetEnv("SSL_CERT_FILE");
        key = minisign_tool::generate(dir, "release");
        other = minisign_tool::generate(dir, "other");
        // An empty public file path means key generation failed, so the test stops.
        ASSERT_FALSE(key.publicFile.empty()) << "minisign could not make a key pair";
        ASSERT_FALSE(other.publicFile.empty());
        keyText = *base::readFile(key.publicFile);
        // A real file rather than a memory stream, so tests can rewind it and read it back with
        // writtenText.
        progress = std::tmpfile();
    }
    void TearDown() override {
        std::fclose(progress);
        TempDirTest::TearDown();
    }

    // A release folder `name` holding the package with `content`, its list
    // made by sha256sum (the name in it written as `listedAs`), signed by `by`.
    std::string publish(const std::string& name, const std::string& content, const minisign_tool::KeyPair& by,
                        const std::string& listedAs = "", bool legacy = false) {
        std::string folder = dir + "/" + name;
        EXPECT_TRUE(base::mkdirAll(folder, 0755));
        EXPECT_TRUE(base::writeFile(folder + "/" + kPackage, content, 0644));
        // The real sha256sum writes the list, so parsing is tested against its actual output.
        std::string cmd = "cd '" + folder + "' && sha256sum " + kPackage + " > SHA256SUMS";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        if (!listedAs.empty()) {
            std::string list = *base::readFile(folder + "/SHA256SUMS");
            // The first 64 characters are the hex digest; everything after them is replaced by
            // listedAs, which must bring its own separator, as in " *name".
            EXPECT_TRUE(base::writeFile(folder + "/SHA256SUMS", list.substr(0, 64) + listedAs + "\n", 0644));
        }
        // Signing happens after any rewrite, so the signature covers the list exactly as served;
        // legacy selects the other signature algorithm.
        EXPECT_TRUE(minisign_tool::sign(by, folder + "/SHA256SUMS", legacy));
        return folder;
    }

    // Routes serving the folder's files under "/<prefix>/".
    static void serve(json& routes, const std::string& prefix, const std::string& folder) {
        // kPackage.c_str() keeps every element of the initializer list a const char*.
        for (const std::string file : {"SHA256SUMS", "SHA256SUMS.minisig", kPackage.c_str()})
            routes["GET /" + prefix + "/" + file] = {{"body_file", folder + "/" + file}};
    }

    base::Status download(const std::string& base, const std::string& dest, std::string_view keyText) {
        return selfupdate::DownloadVerified(base, kPackage, dest, progress, keyText, kQuick);
    }

    static size_t requestsFor(const HttpsStub& stub, const std::string& path) {
        size_t n = 0;
        // Counts requests whose path matches exactly, whatever the method.
        for (const auto& r : stub.requests()) n += r.path == path;
        return n;
    }

    minisign_tool::KeyPair key, other;
    std::string keyText;
    std::FILE* progress = nullptr;
};

TEST_F(DownloadVerifiedTest, AcceptsASignedListedPackageWithEitherAlgorithm) {
    json routes = json::object();
    serve(routes, "new", publish("new", "new launcher", key));
    serve(routes, "legacy", publish("legacy", "legacy-signed launcher", key, "", true));
    HttpsStub stub(routes);
    ASSERT_TRUE(stub.started()) << stub.failure();

    for (const char* prefix : {"new", "legacy"}) {
        const std::string dest = dir + "/out/" + prefix + "/" + kPackage;
        // Both folders are signed by the same key, so one public key must accept either algorithm.
        auto st = download(stub.url() + "/" + prefix, dest, keyText);
        ASSERT_TRUE(st) << prefix << ": " << st.error().message();
        EXPECT_EQ(base::readFile(dest).value_or(""), *base::readFile(dir + "/" + prefix + "/" + kPackage));
    }
    // Success on the first attempt prints nothing.
    EXPECT_EQ(writtenText(progress), "");
}

TEST_F(DownloadVerifiedTest, WaitsOutADeployInProgress) {
    const std::string stale = publish("stale", "old launcher", key);
    // Each attempt takes the next answer from a route's array. A 404 list forces retry 1. The old
    // list then verifies but does not match the new package, forcing retry 2. The third attempt
    // succeeds.
    const std::string fresh = publish("fresh", "new launcher", key);
    // First the list is missing, then the old list meets the new package, then all agree.
    json routes = {
        {"GET /rel/SHA256SUMS",
         json::array({{{"status", 404}}, {{"body_file", stale + "/SHA256SUMS"}}, {{"body_file", fresh + "/SHA256SUMS"}}})},
        {"GET /rel/SHA256SUMS.minisig",
         json::array({{{"body_file", stale + "/SHA256SUMS.minisig"}}, {{"body_file", fresh + "/SHA256SUMS.minisig"}}})},
        {"GET /rel/" + kPackage, {{"body_file", fresh + "/" + kPackage}}},
    };
    HttpsStub stub(routes);
    ASSERT_TRUE(stub.started()) << stub.failure();

    const std::string dest = dir + "/out/" + kPackage;
    auto st = download(stub.url() + "/rel", dest, keyText);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(base::readFile(dest).value_or(""), "new launcher");
    // Two retry lines for two failed attempts; the successful one prints none.
    EXPECT_EQ(writtenText(progress), retryLine(1) + retryLine(2));
}

TEST_F(DownloadVerifiedTest, GivesUpAfterFiveDisagreeingAttempts) {
    json routes = json::object();
    // Rewriting the name as " *name" keeps a valid signature but leaves the package unlisted.
    serve(routes, "starred", publish("starred", "launcher", key, " *" + kPackage));
    serve(routes, "otherkey", publish("otherkey", "launcher", other));
    const std::string wrong = publish("wrongsum", "launcher", key);
    // The package changes after listing, so only the digest disagrees.
    ASSERT_TRUE(base::writeFile(wrong + "/" + kPackage, "launcher, altered", 0644));
    serve(routes, "wrongsum", wrong);
    // A list past 1 MiB is cut, so its signature cannot match.
    const std::string longList = publish("long", "launcher", key);
    // 1 MiB of padding pushes the list past the read limit.
    std::string list = *base::readFile(longList + "/SHA256SUMS") + std::string(1 << 20, '#') + "\n";
    ASSERT_TRUE(base::writeFile(longList + "/SHA256SUMS", list, 0644));
    ASSERT_TRUE(minisign_tool::sign(key, longList + "/SHA256SUMS", false));
    serve(routes, "long", longList);
    HttpsStub stub(routes);
    ASSERT_TRUE(stub.started()) << stub.failure();

    const std::pair<std::string, std::string> cases[] = {
        {"starred", kPackage + " not listed in SHA256SUMS"},
        {"otherkey", "SHA256SUMS signature did not verify"},
        {"wrongsum", "checksum mismatch for " + kPackage},
        {"long", "SHA256SUMS signature did not verify"},
    };
    for (const auto& [prefix, reason] : cases) {
        // Rewinding lets each case write its lines from the start of the same file.
        std::rewind(progress);
        const std::string dest = dir + "/out/" + prefix + "/" + kPackage;
        auto st = download(stub.url() + "/" + prefix, dest, keyText);
        ASSERT_FALSE(st) << prefix;
        EXPECT_EQ(st.error().message(), "could not verify " + kPackage + ": " + reason);
        // Each of the five attempts fetches the list again.
        EXPECT_EQ(requestsFor(stub, "/" + prefix + "/SHA256SUMS"), 5u) << prefix;
        // Five attempts print four retry lines, and only those are compared.
        EXPECT_EQ(writtenText(progress).substr(0, 4 * retryLine(1).size()),
                  retryLine(1) + retryLine(2) + retryLine(3) + retryLine(4));
    }
    // The last mismatching download stays where it was written.
    EXPECT_EQ(base::readFile(dir + "/out/wrongsum/" + kPackage).value_or(""), "launcher, altered");
}

TEST_F(DownloadVerifiedTest, AMissingPackageEndsAtOnce) {
    json routes = json::object();
    serve(routes, "rel", publish("rel", "launcher", key));
    // The list and signature stay valid; only the package is missing.
    routes["GET /rel/" + kPackage] = {{"status", 404}};
    HttpsStub stub(routes);
    ASSERT_TRUE(stub.started()) << stub.failure();

    const std::string dest = dir + "/out/" + kPackage;
    auto st = download(stub.url() + "/rel", dest, keyText);
    ASSERT_FALSE(st);
    // A 404 on the package fails on the first attempt, naming the URL and status, with no retry
    // and no file at dest.
    EXPECT_EQ(st.error().message(), stub.url() + "/rel/" + kPackage + " returned 404 Not Found");
    EXPECT_EQ(requestsFor(stub, "/rel/" + kPackage), 1u);
    EXPECT_FALSE(base::exists(dest));
    EXPECT_EQ(writtenText(progress), "");
}

TEST_F(DownloadVerifiedTest, RefusesABadKeyBeforeAnyRequest) {
    HttpsStub stub(json::object());
    ASSERT_TRUE(stub.started()) << stub.failure();
    // Both an empty key and a malformed one fail at decoding.
    for (std::string_view bad : {std::string_view(""), std::string_view("RWQnot-a-key")}) {
        auto st = download(stub.url(), dir + "/out", bad);
        ASSERT_FALSE(st);
        EXPECT_TRUE(st.error().message().starts_with("decode release public key: ")) << st.error().message();
    }
    // The key is checked before any request is made.
    EXPECT_TRUE(stub.requests().empty());
}
