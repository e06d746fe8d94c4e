#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/time.hpp"

// What the credential and session files have in common.
namespace auth {

// The member `key` of an object as an RFC 3339 time: absent or null gives the
// zero time; another type or another text is an error. `j` may be null.
base::Result<base::Time> timeMember(const nlohmann::json& j, const char* key);

// Two spaces of indentation, no newline after the closing brace. A text that
// is not UTF-8 is an error that does not quote it (it may be a key).
base::Result<std::string> encodeRecord(const nlohmann::ordered_json& j);

}  // namespace auth
