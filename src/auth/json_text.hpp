#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/json.hpp"

namespace auth {

using base::decodeFirstJSON;
using base::decodeJSON;

// The member `key` of an object: absent or null gives an empty text; a value
// of another type is an error. `j` itself may be null (no members).
base::Result<std::string> textMember(const nlohmann::json& j, const char* key);
// The same for whole numbers (absent or null gives 0).
base::Result<long long> intMember(const nlohmann::json& j, const char* key);

// An answer's body as a message may quote it: blanks around it dropped, cut
// to a few hundred bytes, control characters shown as escapes.
std::string bodyExcerpt(std::string_view body);

// `text` with every occurrence of each non-empty secret replaced by "[redacted]".
std::string redact(std::string text, std::initializer_list<std::string_view> secrets);

}  // namespace auth
