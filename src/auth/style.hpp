#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace auth {

// Optional colour and emphasis for the sign-in screen.
struct style {
    bool on = false;

    // ESC "[" code "m", the text, ESC "[0m" when on; the text alone otherwise.
    std::string wrap(std::string_view code, std::string_view text) const;
    std::string accent(std::string_view text) const;
    std::string bold(std::string_view text) const;
    std::string dim(std::string_view text) const;
};

// On exactly when `w` is a terminal and NO_COLOR is unset or empty.
style newStyle(std::FILE* w);

// Writes `text` whole and flushes; write errors are ignored.
void writeText(std::FILE* w, std::string_view text);

}  // namespace auth
