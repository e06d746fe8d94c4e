/*
 * Keeps the remembered sign-in in session.json under the configuration directory, and sessionPath
 * gives every operation the same location. SaveSession stamps a record with now and a 24-hour
 * expiry and replaces the file atomically. LoadSession reads the file and decodes it with
 * decodeSession, which stops at the first bad member; LoadSession turns any such failure into an
 * empty record. ClearSession deletes the file and any temporary copies of it.
 */
#include "auth/session.hpp"

#include <chrono>

#include "auth/json_text.hpp"
#include "auth/record_json.hpp"
#include "base/fs.hpp"
#include "paths/paths.hpp"

namespace auth {

namespace {

constexpr auto sessionLifetime = std::chrono::hours(24);

}  // namespace

base::Result<Session> decodeSession(std::string_view text) {
    auto j = decodeJSON(text);
    if (!j) return base::fail(j.error());
    Session s;
    // Members are read in order, and the first bad one fails the whole decode; times that are
    // absent stay zero.
    auto email = textMember(*j, "email");
    if (!email) return base::fail(email.error());
    s.Email = std::move(*email);
    auto authenticated = timeMember(*j, "authenticated_at");
    if (!authenticated) return base::fail(authenticated.error());
    s.AuthenticatedAt = *authenticated;
    auto expires = timeMember(*j, "expires_at");
    if (!expires) return base::fail(expires.error());
    s.ExpiresAt = *expires;
    return s;
}

// A zero ExpiresAt is the epoch, so a default-constructed Session, or a record without expires_at,
// reads as expired.
bool Session::Valid() const { return base::now() < ExpiresAt; }

base::Result<std::string> sessionPath() {
    auto dir = paths::ConfigDir();
    if (!dir) return base::fail(dir.error());
    return base::joinPath({*dir, "session.json"});
}

base::Result<Session> LoadSession() {
    auto path = sessionPath();
    if (!path) return base::fail(path.error());
    auto data = base::readFile(*path);
    if (!data) {
        // A missing file means nobody is signed in, which is not an error; other read failures,
        // such as a permission error, are still reported.
        if (data.error().notExist()) return Session{};
        return base::fail(data.error());
    }
    // A damaged record is no session: the gate signs the user in again.
    return decodeSession(*data).value_or(Session{});
}

base::Result<Session> SaveSession(const std::string& email) {
    Session s;
    s.Email = email;
    s.AuthenticatedAt = base::now();
    // Example: signing in at 10:00 gives an expiry of 10:00 the next day.
    s.ExpiresAt = s.AuthenticatedAt + sessionLifetime;
    auto path = sessionPath();
    if (!path) return base::fail(path.error());
    // The directory is created owner-only (0700) when it is missing; mkdirAll leaves the mode of
    // an existing directory alone.
    if (auto made = base::mkdirAll(base::dirName(*path), 0700); !made) return base::fail(made.error());
    nlohmann::ordered_json j;
    // An empty email is left out, so the file then holds only the two time members.
    if (!s.Email.empty()) j["email"] = s.Email;
    j["authenticated_at"] = base::formatRFC3339Nano(s.AuthenticatedAt);
    j["expires_at"] = base::formatRFC3339Nano(s.ExpiresAt);
    auto text = encodeRecord(j);
    if (!text) return base::fail(text.error());
    // Like the credentials: replaced whole by rename, and private whatever the
    // mode of an older file.
    if (auto written = base::writeFileAtomic(*path, *text, 0600); !written)
        return base::fail(base::wrap("write session", written.error()));
    return s;
}

base::Status ClearSession() {
    auto path = sessionPath();
    if (!path) return base::fail(path.error());
    // removeFile already treats a missing file as removed, so clearing twice succeeds; leftovers
    // are swept only once the main file is gone.
    if (auto st = base::removeFile(*path); !st) return st;
    return base::removeAtomicLeftovers(*path);
}

}  // namespace auth
