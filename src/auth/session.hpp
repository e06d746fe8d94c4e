#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/time.hpp"

namespace auth {

// A sign-in remembered for 24 hours (session.json in the configuration directory).
struct Session {
    std::string Email;  // may be empty
    base::Time AuthenticatedAt{};
    base::Time ExpiresAt{};

    // Strictly before ExpiresAt; an empty record is never valid.
    bool Valid() const;
};

// A missing or damaged file gives an empty record and no error.
base::Result<Session> LoadSession();
// Saves a session starting now and returns it.
base::Result<Session> SaveSession(const std::string& email);
// A missing file counts as removed. Copies left by a write that was killed
// before it finished ("<file>.tmp-<digits>") go too.
base::Status ClearSession();
base::Result<std::string> sessionPath();
// The file's content; LoadSession turns a failure into an empty record.
base::Result<Session> decodeSession(std::string_view text);

// The "email" claim of an ID token's payload, or "" when it cannot be read.
std::string emailFromIDToken(const std::string& idToken);
// base64url, padded or not.
base::Result<std::string> base64URLDecode(const std::string& text);

}  // namespace auth
