#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/time.hpp"

namespace auth {

// The stored gateway key record (credentials.json in the configuration directory).
struct Credentials {
    std::string LLMAPIKey;
    // When Save stored the key; the zero time for a key from the environment.
    base::Time CreatedAt{};
};

// "no credentials found — run `nuvra-agent login`": no usable key exists.
// Recognise it with `err.is(ErrNoCredentials)`.
extern const base::Error ErrNoCredentials;

base::Result<std::string> CredentialsPath();
// NUVRA_LLM_API_KEY when non-empty (byte for byte), else the file.
base::Result<Credentials> Resolve();
// Reads only the file.
struct FileResolver {
    base::Result<Credentials> Resolve() const;
};
// Stores `key` exactly as given, with the current time.
base::Status Save(const std::string& key);
// A missing file counts as removed. Copies left by a write that was killed
// before it finished ("<file>.tmp-<digits>") go too.
base::Status Clear();
// The file's content; an empty key is no error here.
base::Result<Credentials> decodeCredentials(std::string_view text);

}  // namespace auth
