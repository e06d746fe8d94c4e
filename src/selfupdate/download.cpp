/*
 * Fetches the SHA256SUMS list and its .minisig signature, checks the signature with the release
 * key, looks up the wanted file's digest, downloads the file and compares its hash. Each pass
 * returns an Attempt whose final flag tells DownloadVerified whether to stop. Disagreements in the
 * signature, the listing or the checksum are retried under the RetryPolicy, while download and
 * hashing failures end the loop at once. When attempts run out, the last retriable error is
 * wrapped.
 */
#include "selfupdate/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/fs.hpp"
#include "base/http.hpp"
#include "selfupdate/checksum.hpp"
#include "settings/settings.hpp"

namespace selfupdate {

namespace {

constexpr auto kFetchTimeout = std::chrono::seconds(30);
constexpr auto kDownloadTimeout = std::chrono::seconds(900);
// The list and its signature are small; a longer list fails its signature.
constexpr size_t kFetchLimit = 1 << 20;

// retry marks an error that a later pass may clear; done ends the loop with whatever status it
// carries.
Attempt retry(base::Error e) { return Attempt{false, base::fail(std::move(e))}; }
Attempt done(base::Status st) { return Attempt{true, std::move(st)}; }

}  // namespace

base::Result<std::string> fetchBytes(const std::string& url) {
    base::http::Request req;
    req.url = url;
    req.timeout = kFetchTimeout;
    req.maxBody = kFetchLimit;
    auto resp = base::http::send(req);
    if (!resp) return base::fail(resp.error());
    if (resp->status != 200) return base::fail(url + " returned " + resp->statusText);
    return std::move(resp->body);
}

base::Status downloadToFile(const std::string& url, const std::string& dest) {
    base::http::Request req;
    req.url = url;
    req.timeout = kDownloadTimeout;
    if (auto st = base::mkdirAll(base::dirName(dest), 0755); !st) return st;
    int fd = ::open(dest.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return base::fail(base::Error::sys("open " + dest, errno));
    // The body streams straight into the file, so it exists before the status
    // is known; an answer other than 200 takes it away again.
    auto resp = base::http::sendToFile(req, fd);
    // Success is decided before close so that the file of a rejected answer can be removed.
    // close's errno is saved at once because the removal may change errno.
    bool ok = resp && resp->status == 200;
    int closed = ::close(fd);
    int closeErrno = errno;
    if (!ok) (void)base::removeFile(dest);
    if (!resp) return base::fail(resp.error());
    if (resp->status != 200) return base::fail(url + " returned " + resp->statusText);
    // A close failure is reported only after the transport and status checks, so those errors take
    // precedence.
    if (closed != 0) return base::fail(base::Error::sys("close " + dest, closeErrno));
    return {};
}

Attempt tryDownloadVerified(const std::string& base, const std::string& name, const std::string& dest,
                            const PublicKey& key) {
    auto list = fetchBytes(base + "/SHA256SUMS");
    if (!list) return retry(list.error());
    auto signature = fetchBytes(base + "/SHA256SUMS.minisig");
    if (!signature) return retry(signature.error());
    if (!verifySignature(key, *list, *signature)) return retry(base::Error("SHA256SUMS signature did not verify"));
    std::string listed = sha256For(*list, name);
    if (listed.empty()) return retry(base::Error(name + " not listed in SHA256SUMS"));
    if (auto st = downloadToFile(base + "/" + name, dest); !st) return done(st);
    auto got = sha256File(dest);
    if (!got) return done(base::fail(got.error()));
    // A hash mismatch is retried because during a deploy the list may describe a different package
    // than the one served.
    if (*got != listed) return retry(base::Error("checksum mismatch for " + name));
    return done({});
}

base::Status DownloadVerified(const std::string& base, const std::string& name, const std::string& dest,
                              std::FILE* progress, std::string_view publicKey, const RetryPolicy& policy) {
    auto key = parsePublicKey(publicKey);
    if (!key) return base::fail(base::wrap("decode release public key", key.error()));
    base::Status last;
    // Passes count from 1. With the default 5 attempts and 4000 ms pause, a lasting mismatch costs
    // four pauses, 16 seconds, before the final error.
    for (int n = 1; n <= policy.attempts; ++n) {
        Attempt a = tryDownloadVerified(base, name, dest, *key);
        if (a.final) return a.result;
        last = a.result;
        if (n < policy.attempts) {
            std::fprintf(progress,
                         "nuvra-agent: release files don't match yet (a deploy may be in progress) \u2014 retrying "
                         "(%d/%d)\u2026\n",
                         n, policy.attempts);
            // Flushed so the notice shows before the pause.
            std::fflush(progress);
            std::this_thread::sleep_for(policy.pause);
        }
    }
    return base::fail(base::wrap("could not verify " + name, last.error()));
}

base::Status DownloadVerified(const std::string& base, const std::string& name, const std::string& dest,
                              std::FILE* progress) {
    // Uses the built-in key and the default policy of five attempts, four seconds apart.
    return DownloadVerified(base, name, dest, progress, settings::releasePubkey(), RetryPolicy{});
}

}  // namespace selfupdate
