#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "selfupdate/minisign.hpp"

// Release files taken from the release server only when "SHA256SUMS" carries a
// valid signature by the release key, lists the file, and the downloaded bytes
// hash to the listed digest.
namespace selfupdate {

// While a release is being published the list, its signature and the packages
// change one after the other, so a disagreement is retried.
struct RetryPolicy {
    int attempts = 5;
    std::chrono::milliseconds pause{4000};
};

// Fetches base + "/" + name to `dest`, verified with the built-in release key.
// Before any request, a key that does not parse gives "decode release public
// key: <reason>". A disagreement between list, signature and file is retried
// with a line on `progress`; after the last attempt it gives "could not verify
// <name>: <reason>". A failed package download is not retried.
base::Status DownloadVerified(const std::string& base, const std::string& name, const std::string& dest,
                              std::FILE* progress);
// The same with a given key text and retry policy.
base::Status DownloadVerified(const std::string& base, const std::string& name, const std::string& dest,
                              std::FILE* progress, std::string_view publicKey, const RetryPolicy& policy);

struct Attempt {
    bool final = false;
    base::Status result;
};

// One pass: list, signature, listing, download, digest.
Attempt tryDownloadVerified(const std::string& base, const std::string& name, const std::string& dest,
                            const PublicKey& key);

// GET within 30 seconds; a status other than 200 gives "<url> returned <status>".
// At most 1 MiB of the body is kept; the rest is left unread.
base::Result<std::string> fetchBytes(const std::string& url);

// GET within 15 minutes streamed into `dest` (its directory made as needed,
// the file created or truncated with 0666 before the umask). Nothing is
// created when the server answers other than 200; a failed copy removes the file.
base::Status downloadToFile(const std::string& url, const std::string& dest);

}  // namespace selfupdate
