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
    EXPECT_EQ(base::statusText(299), "299 ");
}

TEST(Text, TrimSplitReplace) {
    EXPECT_EQ(base::trimSpace(" \t x y \r\n"), "x y");
    EXPECT_EQ(base::trimRight("https://a///", '/'), "https://a");
    EXPECT_EQ(base::split("a.b.", '.'), (std::vector<std::string>{"a", "b", ""}));
    EXPECT_EQ(base::replaceAll("[\"P\",\"P\"]", "P", "/x/y"), "[\"/x/y\",\"/x/y\"]");
}
