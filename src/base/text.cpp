/*
 * String helpers over string_view: ASCII trimming and case folding, prefix and suffix tests,
 * splitting and replacing. quote and printable share appendEscaped, which walks the input as UTF-8
 * through utf8Len and escapes what a terminal could act on; quote also escapes quotes and
 * backslashes. excerpt shortens text at a UTF-8 boundary, and statusText pairs an HTTP status code
 * with its reason phrase.
 */
#include "base/text.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace base {

namespace {
// Only the six ASCII whitespace bytes, independent of the locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8Len(std::string_view s, size_t i, unsigned& cp) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t n;
    if (b < 0x80) { cp = b; return 1; }
    // The lead byte's high bits give the length: 110xxxxx two bytes, 1110xxxx three, 11110xxx
    // four; a continuation byte or 0xF8 and above gives 0.
    if ((b & 0xE0) == 0xC0) { n = 2; cp = b & 0x1F; }
    else if ((b & 0xF0) == 0xE0) { n = 3; cp = b & 0x0F; }
    else if ((b & 0xF8) == 0xF0) { n = 4; cp = b & 0x07; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr unsigned minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, values past U+10FFFF and surrogates: C0 80 decodes to 0 with n = 2,
    // below the minimum 0x80, so it gives 0.
    if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}
}  // namespace

std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

std::string toLower(std::string_view s) {
    std::string out(s);
    // Each byte goes through unsigned char so bytes above 0x7F never reach tolower as negative
    // values.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool hasPrefix(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool hasSuffix(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::string trimRight(std::string_view s, char c) {
    while (!s.empty() && s.back() == c) s.remove_suffix(1);
    return std::string(s);
}

std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Letting i reach s.size() closes the last part: "a,,b" gives "a", "" and "b", an empty input
    // gives one empty part, and a trailing separator gives a trailing empty part.
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == sep) {
            parts.emplace_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    // An empty `from` would match at every position and never advance, so the input comes back
    // unchanged.
    if (from.empty()) return std::string(s);
    size_t pos = 0;
    // The search resumes after each match, so matches never overlap and inserted text is never
    // rescanned: "aa" to "a" in "aaaa" gives "aa".
    for (size_t hit; (hit = s.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
        out.append(s.substr(pos, hit - pos));
        out.append(to);
    }
    out.append(s.substr(pos));
    return out;
}

namespace {

// The short escapes of the usual quoted form, or nullptr.
const char* quotedEscape(unsigned cp) {
    switch (cp) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\v': return "\\v";
    default: return nullptr;
    }
}

// Control characters and invalid bytes of `s` as escapes; with `quoting`, also
// quotes and backslashes, and the short forms such as "\n".
void appendEscaped(std::string& out, std::string_view s, bool quoting) {
    for (size_t i = 0; i < s.size();) {
        unsigned cp = 0;
        size_t n = utf8Len(s, i, cp);
        // A byte that starts no valid sequence is escaped alone and decoding resumes at the next
        // byte, so one bad byte does not hide the text after it.
        if (n == 0) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
            ++i;
            continue;
        }
        if (const char* e = quoting ? quotedEscape(cp) : nullptr) out += e;
        else if (cp < 0x20 || cp == 0x7F) out += fmt::format("\\x{:02x}", cp);
        else if (cp >= 0x80 && cp < 0xA0) out += fmt::format("\\u{:04x}", cp);
        else out.append(s.substr(i, n));
        i += n;
    }
}

}  // namespace

std::string quote(std::string_view s) {
    std::string out = "\"";
    appendEscaped(out, s, true);
    out += '"';
    return out;
}

std::string printable(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    appendEscaped(out, s, false);
    return out;
}

std::string excerpt(std::string_view s, size_t max) {
    if (s.size() <= max) return std::string(s);
    size_t end = max;
    // Back to the start of the character the bound falls in.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return std::string(s.substr(0, end)) + " \u2026 [cut]";
}

// A code without a phrase still gets the blank: 299 gives "299 ".
std::string statusText(int code) {
    const char* reason = "";
    switch (code) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 204: reason = "No Content"; break;
    case 206: reason = "Partial Content"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Request Entity Too Large"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 418: reason = "I'm a teapot"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 425: reason = "Too Early"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: break;
    }
    return fmt::format("{} {}", code, reason);
}

}  // namespace base
