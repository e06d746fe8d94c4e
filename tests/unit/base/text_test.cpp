/*
 * Pins down base's text helpers. quote and printable escape control bytes and invalid UTF-8 while
 * keeping valid multibyte characters, statusText pairs a code with its reason phrase, and excerpt
 * shortens text without splitting a character.
 */
#include <gtest/gtest.h>

#include "base/text.hpp"

TEST(Text, QuoteEscapesLikeTheUsualQuotedForm) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"gui", "\"gui\""},
        {" gui", "\" gui\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"tab\there\n", "\"tab\\there\\n\""},
        {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"\xff", "\"\\xff\""},
        {"\xc2\x85", "\"\\u0085\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(base::quote(c.in), c.want) << c.in;
}

TEST(Text, StatusTextHasCodeAndReason) {
    EXPECT_EQ(base::statusText(404), "404 Not Found");
    EXPECT_EQ(base::statusText(403), "403 Forbidden");
    EXPECT_EQ(base::statusText(502), "502 Bad Gateway");
    // A code with no known reason still yields the code followed by a single space.
    EXPECT_EQ(base::statusText(299), "299 ");
}

TEST(Text, TrimSplitReplace) {
    EXPECT_EQ(base::trimSpace(" \t x y \r\n"), "x y");
    EXPECT_EQ(base::trimRight("https://a///", '/'), "https://a");
    // A trailing separator yields a final empty field.
    EXPECT_EQ(base::split("a.b.", '.'), (std::vector<std::string>{"a", "b", ""}));
    EXPECT_EQ(base::replaceAll("[\"P\",\"P\"]", "P", "/x/y"), "[\"/x/y\",\"/x/y\"]");
}

TEST(Text, PrintableShowsControlCharactersAndKeepsUTF8) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"dev@nuvra.example", "dev@nuvra.example"},
        {"Jos\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x99\x82 a\\b \"q\"", "Jos\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x99\x82 a\\b \"q\""},
        {"\x1b]52;c;eA==\x07", "\\x1b]52;c;eA==\\x07"},
        {"\x1b[2J\x1b]0;title\x1b\\", "\\x1b[2J\\x1b]0;title\\x1b\\"},
        {std::string("a\0b\r\n\t\x7f", 7), "a\\x00b\\x0d\\x0a\\x09\\x7f"},
        {"\xc2\x9b" "31m", "\\u009b31m"},
        {"\x9b" "31m \xff", "\\x9b31m \\xff"},
    };
    // Unlike quote, printable adds no surrounding quotes and leaves backslashes and double quotes
    // alone. It writes every control byte, including CR, LF and tab, as a hex \x escape. Failing
    // inputs are shown quoted.
    for (const auto& c : cases) EXPECT_EQ(base::printable(c.in), c.want) << base::quote(c.in);
}

TEST(Text, ExcerptCutsAtACharacterBoundary) {
    EXPECT_EQ(base::excerpt("short", 5), "short");
    // Text at the bound is returned whole; longer text is cut to the bound and marked with an
    // ellipsis and [cut].
    EXPECT_EQ(base::excerpt("longer", 5), "longe \u2026 [cut]");
    // The bound falls inside the two bytes of "\xc3\xa9".
    EXPECT_EQ(base::excerpt("caf\xc3\xa9!", 4), "caf \u2026 [cut]");
    // With a bound of 5 both bytes of the accented character fit, so only the "!" is dropped.
    EXPECT_EQ(base::excerpt("caf\xc3\xa9!", 5), "caf\xc3\xa9 \u2026 [cut]");
}
