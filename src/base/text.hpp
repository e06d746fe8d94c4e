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

// "404 Not Found": the code, a blank and the standard reason phrase (the code
// alone, followed by a blank, for codes without one).
std::string statusText(int code);

}  // namespace base
