#pragma once

#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace base {

// The first JSON value of `text`; whatever follows it is not read. The same
// parser and settings as `stream >> value`, errors included, only without the
// stream: the stream classes alone link the C++ library's locale machinery into
// the launcher, at a cost to every start (and `sax_parse` would link the binary
// formats' readers). Throws what nlohmann::json::parse throws.
inline nlohmann::json parseFirstJSON(std::string_view text) {
    auto input = nlohmann::detail::input_adapter(text.data(), text.data() + text.size());
    nlohmann::json value;
    nlohmann::detail::parser<nlohmann::json, decltype(input)>(std::move(input)).parse(false, value);
    return value;
}

}  // namespace base
