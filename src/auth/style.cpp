/*
 * Wraps text in ANSI SGR escapes when a style is on. newStyle decides that from the output stream
 * and NO_COLOR, and writeText flushes after every write so partial lines appear at once.
 */
#include "auth/style.hpp"

#include "base/env.hpp"
#include "base/terminal.hpp"

namespace auth {

std::string style::wrap(std::string_view code, std::string_view text) const {
    // When off, the text passes through unchanged, so callers build their lines the same way
    // either way.
    if (!on) return std::string(text);
    std::string out = "\033[";
    out += code;
    out += 'm';
    out += text;
    out += "\033[0m";
    return out;
}

// The theme's nuvraBlue, #78A0B3.
std::string style::accent(std::string_view text) const { return wrap("38;2;120;160;179", text); }
std::string style::bold(std::string_view text) const { return wrap("1", text); }
std::string style::dim(std::string_view text) const { return wrap("2", text); }

// getEnv returns "" for both unset and empty, so NO_COLOR set to an empty value still allows
// colour.
style newStyle(std::FILE* w) { return style{base::terminal::isTerminal(w) && base::getEnv("NO_COLOR").empty()}; }

void writeText(std::FILE* w, std::string_view text) {
    (void)std::fwrite(text.data(), 1, text.size(), w);
    (void)std::fflush(w);
}

}  // namespace auth
