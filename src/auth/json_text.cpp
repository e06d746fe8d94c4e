#include "auth/json_text.hpp"

#include "base/json_first.hpp"
#include "base/text.hpp"

namespace auth {

namespace {

// nlohmann's texts start with "[json.exception.parse_error.101] " and may end
// with "; last read: '...'" quoting the input; both go.
std::string readerMessage(const nlohmann::json::exception& e) {
    std::string msg = e.what();
    if (auto close = msg.find("] "); msg.starts_with("[json.exception.") && close != std::string::npos)
        msg.erase(0, close + 2);
    if (auto last = msg.find("; last read:"); last != std::string::npos) msg.resize(last);
    return msg;
}

}  // namespace

base::Result<nlohmann::json> decodeFirstJSON(std::string_view body) {
    try {
        return base::parseFirstJSON(body);
    } catch (const nlohmann::json::exception& e) {
        return base::fail(readerMessage(e));
    }
}

base::Result<nlohmann::json> decodeJSON(std::string_view body) {
    try {
        return nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return base::fail(readerMessage(e));
    }
}

base::Result<std::string> textMember(const nlohmann::json& j, const char* key) {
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
    if (!it->is_number_integer()) return base::fail(base::quote(key) + " is a " + it->type_name() + ", not a whole number");
    return it->get<long long>();
}

std::string redact(std::string text, std::initializer_list<std::string_view> secrets) {
    for (std::string_view s : secrets)
        if (!s.empty()) text = base::replaceAll(text, s, "[redacted]");
    return text;
}

}  // namespace auth
