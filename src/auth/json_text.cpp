/*
 * Reads typed members from decoded JSON and shapes service answers for error messages. textMember
 * and intMember follow one rule: a null document, or an absent or null member, yields the empty
 * value. A document that is not an object, or a member of the wrong type, yields an error naming
 * the type found. bodyExcerpt and redact prepare a body for quoting in a message.
 */
#include "auth/json_text.hpp"

#include "base/text.hpp"

namespace auth {

base::Result<std::string> textMember(const nlohmann::json& j, const char* key) {
    // A null document has no members, so every lookup gives the empty value.
    if (j.is_null()) return std::string();
    if (!j.is_object()) return base::fail(std::string("expected a JSON object, got ") + j.type_name());
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::string();
    if (!it->is_string()) return base::fail(base::quote(key) + " is a " + it->type_name() + ", not a string");
    return it->get<std::string>();
}

base::Result<long long> intMember(const nlohmann::json& j, const char* key) {
    if (j.is_null()) return 0LL;
    if (!j.is_object()) return base::fail(std::string("expected a JSON object, got ") + j.type_name());
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return 0LL;
    // Only integers pass: 5 gives 5, but 5.0 or "5" is an error.
    if (!it->is_number_integer()) return base::fail(base::quote(key) + " is a " + it->type_name() + ", not a whole number");
    return it->get<long long>();
}

std::string bodyExcerpt(std::string_view body) {
    // Enough for any error a service words for people; a page beyond it is noise.
    constexpr size_t kExcerptBytes = 300;
    // Trimming comes first, so surrounding blanks do not use up the 300 bytes; escaping comes
    // after the cut.
    return base::printable(base::excerpt(base::trimSpace(body), kExcerptBytes));
}

std::string redact(std::string text, std::initializer_list<std::string_view> secrets) {
    for (std::string_view s : secrets)
        if (!s.empty()) text = base::replaceAll(text, s, "[redacted]");
    return text;
}

}  // namespace auth
