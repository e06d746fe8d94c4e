/*
 * Exercises base::OptionSet through a login-style fixture. A text option and a boolean are
 * registered before parsing, and the pointers they return then hold the parsed values. After each
 * parse the tests check those values, wasSet, the leftover arguments from rest, and the diagnostic
 * text. Errors and help both write the usage listing into that diagnostic.
 */
#include <gtest/gtest.h>

#include "base/options.hpp"

using Outcome = base::OptionSet::Outcome;

namespace {
// Each check builds a fresh Login, so values, set marks and diagnostics cannot carry over between
// cases.
struct Login {
    base::OptionSet set{"login"};
    // Declared after set, because members initialize in declaration order and these registrations
    // need the set to exist.
    std::string* key = set.text("key", "", "store a gateway API key directly instead of signing in via authentik");
    bool* yes = set.flag("y", false, "skip the confirmation");
    std::string diag;
    // diag collects any complaint together with the usage listing.
    Outcome parse(std::vector<std::string> args) { return set.parse(args, diag); }
};
// The expected listing. A text option shows its type name and puts its help on the next line after
// a tab, while a boolean keeps its help on the same line.
constexpr char kUsage[] =
    "Usage of login:\n"
    "  -key string\n"
    "    \tstore a gateway API key directly instead of signing in via authentik\n"
    "  -y\tskip the confirmation\n";
}  // namespace

TEST(Options, TextValuesFromNextArgumentOrAfterEquals) {
    struct Case {
        std::vector<std::string> args;
        std::string key;
        bool set;
        std::vector<std::string> rest;
    } cases[] = {
        {{"--key", "abc"}, "abc", true, {}},
        {{"-key=abc"}, "abc", true, {}},
        {{"--key="}, "", true, {}},
        {{"--key", ""}, "", true, {}},
        {{"--key", "-x"}, "-x", true, {}},
        {{}, "", false, {}},
        {{"word", "--key", "k"}, "", false, {"word", "--key", "k"}},
        {{"--", "--key", "k"}, "", false, {"--key", "k"}},
        {{"-", "--key", "k"}, "", false, {"-", "--key", "k"}},
        {{"--key", "a", "--key", "b", "more"}, "b", true, {"more"}},
    };
    // Every case must parse cleanly; the table checks where option parsing stops. It stops at the
    // first non-option word, and after "--", which is itself dropped. A lone "-" is kept as a
    // word. A repeated option keeps its last value, and a value that looks like an option is still
    // taken as the value.
    for (const auto& c : cases) {
        Login l;
        ASSERT_EQ(l.parse(c.args), Outcome::Ok);
        EXPECT_EQ(*l.key, c.key);
        EXPECT_EQ(l.set.wasSet("key"), c.set);
        EXPECT_EQ(l.set.rest(), c.rest);
        EXPECT_EQ(l.diag, "");
    }
}

TEST(Options, BooleansTakeNameOrExplicitValue) {
    Login a;
    ASSERT_EQ(a.parse({"-y"}), Outcome::Ok);
    EXPECT_TRUE(*a.yes);
    Login b;
    ASSERT_EQ(b.parse({"--y=false"}), Outcome::Ok);
    EXPECT_FALSE(*b.yes);
    // Setting a flag to its default value still marks it as set.
    EXPECT_TRUE(b.set.wasSet("y"));
    Login c;
    // An explicit boolean value must be one the parser accepts; "maybe" fails with one complaint
    // line followed by the listing.
    ASSERT_EQ(c.parse({"-y=maybe"}), Outcome::Error);
    EXPECT_EQ(c.diag, std::string("invalid boolean value \"maybe\" for -y: parse error\n") + kUsage);
}

TEST(Options, ErrorsAndHelpWriteTheListing) {
    struct Case {
        std::vector<std::string> args;
        Outcome outcome;
        std::string complaint;
    } cases[] = {
        {{"--key"}, Outcome::Error, "flag needs an argument: -key\n"},
        {{"--nope"}, Outcome::Error, "flag provided but not defined: -nope\n"},
        {{"---key"}, Outcome::Error, "bad flag syntax: ---key\n"},
        {{"-h"}, Outcome::Help, ""},
        {{"-help"}, Outcome::Help, ""},
        {{"--help", "--nope"}, Outcome::Help, ""},
    };
    // Help writes only the listing, and each error puts one complaint line before it. An unknown
    // option after --help still gives Help, so help is reported before later arguments are
    // checked. Three dashes are bad syntax.
    for (const auto& c : cases) {
        Login l;
        EXPECT_EQ(l.parse(c.args), c.outcome) << c.args[0];
        EXPECT_EQ(l.diag, c.complaint + kUsage);
    }
}
