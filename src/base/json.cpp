/*
 * Wraps nlohmann's parser so that a syntax error becomes a failed Result whose message keeps the
 * position but loses the library prefix and the quoted input.
 */
#include "base/json.hpp"

#include <sstream>
#include <string>

namespace base {

namespace {

// nlohmann's texts start with "[json.exception.parse_error.101] " and may end
// with "; last read: '...'" quoting the input; both go.
std::string readerMessage(const nlohmann::json::exception& e) {
    std::string msg = e.what();
    // A message without the "[json.exception." prefix keeps its start; the text from "; last
    // read:" on is cut in either case.
    if (auto close = msg.find("] "); msg.starts_with("[json.exception.") && close != std::string::npos)
        msg.erase(0, close + 2);
    if (auto last = msg.find("; last read:"); last != std::string::npos) msg.resize(last);
    return msg;
}

}  // namespace

Result<nlohmann::json> decodeFirstJSON(std::string_view body) {
    try {
        // operator>> stops after the first value and leaves the rest unread, while parse in
        // decodeJSON rejects any trailing text.
        std::istringstream in{std::string(body)};
        nlohmann::json j;
        in >> j;
        return j;
    } catch (const nlohmann::json::exception& e) {
        return fail(readerMessage(e));
    }
}

Result<nlohmann::json> decodeJSON(std::string_view body) {
    try {
        return nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return fail(readerMessage(e));
    }
}

}  // namespace base
