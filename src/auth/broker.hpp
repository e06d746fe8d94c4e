#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"

namespace auth {

// NUVRA_AGENT_BROKER_URL without its trailing slashes, or the built-in
// key-service base when that leaves nothing.
std::string brokerURL();

// Exchanges the sign-in's access token for the user's gateway key, returned
// exactly as the key service sent it. Neither the token nor a key ever shows
// in an error: a failure body that echoes the token has it redacted.
base::Result<std::string> FetchKey(const base::Context& ctx, const std::string& accessToken);
// The key from a 200 answer's body.
base::Result<std::string> parseKeyResponse(std::string_view body);

}  // namespace auth
