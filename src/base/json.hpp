#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace base {

// The first JSON value of `body`; whatever follows it is not read. Parse
// errors name the position only, never the text read, which may be secret.
Result<nlohmann::json> decodeFirstJSON(std::string_view body);
// The whole of `body` as one JSON value.
Result<nlohmann::json> decodeJSON(std::string_view body);

}  // namespace base
