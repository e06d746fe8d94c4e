/*
 * Shared helpers for the credential and session records: one reads an optional time member, the
 * other writes a record as indented JSON. Both return failures as errors rather than throwing.
 */
#include "auth/record_json.hpp"

#include "auth/json_text.hpp"
#include "base/text.hpp"

namespace auth {

base::Result<base::Time> timeMember(const nlohmann::json& j, const char* key) {
    auto text = textMember(j, key);
    if (!text) return base::fail(text.error());
    // Once textMember has accepted the member, an absent or null member, or a `j` that is not an
    // object, gives the zero time, so only a present text is parsed.
    if (!j.is_object() || !j.contains(key) || j.at(key).is_null()) return base::Time{};
    auto t = base::parseRFC3339(*text);
    if (!t) return base::fail(base::quote(key) + " is not an RFC 3339 time: " + base::quote(*text));
    return *t;
}

base::Result<std::string> encodeRecord(const nlohmann::ordered_json& j) {
    // dump throws type_error when it meets invalid UTF-8, and that becomes an ordinary error here.
    try {
        return j.dump(2);
    } catch (const nlohmann::json::type_error&) {
        return base::fail("encode: a text is not valid UTF-8");
    }
}

}  // namespace auth
