#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

std::string_view trimSpace(std::string_view s);
std::string toLower(std::string_view s);
bool hasPrefix(std::string_view s, std::string_view prefix);
bool hasSuffix(std::string_view s, std::string_view suffix);
std::string trimRight(std::string_view s, char c);
std::vector<std::string> split(std::string_view s, char sep);
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);

// `s` in double quotes with backslash escapes for quotes, backslashes, control
// characters and bytes that are not UTF-8; printable UTF-8 stays as it is.
std::string quote(std::string_view s);

// Outside text made safe for a terminal: control characters (C0, DEL and C1,
// ESC above all) and bytes that are not UTF-8 become visible escapes such as
// "\x1b" or "\u009b", so no sequence from a server can drive the terminal.
// Printable UTF-8 (names, e-mail addresses) stays as it is.
std::string printable(std::string_view s);

// At most `max` bytes of `s`, cut at a character boundary; a cut text ends in
// " \u2026 [cut]". For quoting pages of unknown size in messages.
std::string excerpt(std::string_view s, size_t max);

// "404 Not Found": the code, a blank and the standard reason phrase (the code
// alone, followed by a blank, for codes without one).
std::string statusText(int code);

}  // namespace base
