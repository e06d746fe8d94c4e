/*
 * Checks that base::parseFirstJSON reads the same leading value as nlohmann's stream extraction.
 * Inputs cover trailing text, a byte order mark, blank input and several truncated or malformed
 * forms, and each side is reduced to a compact dump or an exception text.
 */
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/json_first.hpp"

namespace {

// What `stream >> value` makes of `text`: the value's compact dump, or the
// exception's text.
std::string streamRead(const std::string& text) {
    try {
        std::istringstream in(text);
        nlohmann::json value;
        in >> value;
        return value.dump();
    } catch (const nlohmann::json::exception& e) {
        return std::string("error: ") + e.what();
    }
}

// Same shape as streamRead, so the two sides compare as plain strings: the dump on success, or
// "error: " plus the exception's text.
std::string firstValue(const std::string& text) {
    try {
        return base::parseFirstJSON(text).dump();
    } catch (const nlohmann::json::exception& e) {
        return std::string("error: ") + e.what();
    }
}

}  // namespace

TEST(ParseFirstJSON, ReadsExactlyWhatAStreamReads) {
    const std::string cases[] = {
        R"({"tag_name":"v4"} and more)",
        R"({"a":[1,2.5,true,null]}{"b":2})",
        "\xEF\xBB\xBF{\"bom\":1}",
        "  \n 42 43",
        "",
        "   ",
        "<html>rate limited</html>",
        R"({"a":)",
        R"({"a":"\u12"})",
        "[1,2",
        "nul",
    };
    // The input is streamed into the failure message so a mismatch names its case.
    for (const auto& text : cases) EXPECT_EQ(firstValue(text), streamRead(text)) << text;

    // Spot checks that the comparison compares something.
    EXPECT_EQ(firstValue(R"({"tag_name":"v4"} and more)"), R"({"tag_name":"v4"})");
    // Empty input must raise parse error 101 on the direct path too, rather than produce a null
    // value.
    EXPECT_TRUE(firstValue("").starts_with("error: [json.exception.parse_error.101]"));
}
