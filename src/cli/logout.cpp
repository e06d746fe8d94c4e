/*
 * Signs out by clearing the session and then the stored credentials; when clearing the session
 * fails, the credentials stay in place.
 */
#include <cstdio>

#include "auth/credentials.hpp"
#include "auth/session.hpp"
#include "cli/commands.hpp"

namespace cli {

base::Status cmdLogout() {
    if (auto st = auth::ClearSession(); !st) return st;
    if (auto st = auth::Clear(); !st) return st;
    std::printf("Signed out \u2014 session and stored credentials removed.\n");
    return {};
}

}  // namespace cli
