/*
 * Tests the two checksum helpers: sha256For picks a package's digest out of sha256sum-style list
 * text, and sha256File hashes a file on disk.
 */
#include "selfupdate/checksum.hpp"

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "unit/temp_dir.hpp"

namespace {

// The digest of the text "test", as the file-hashing cases below confirm.
const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// The same digest in capitals; lookups return it lowercased.
const std::string kUpper = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";

}  // namespace

TEST(Sha256For, MatchesTheLastPathElementOfTwoFieldLines) {
    const std::string name = "nuvra-agent-linux-x64.tar.gz";
    struct Case {
        std::string list;
        std::string want;
    };
    // Matching compares the last path element exactly and case-sensitively. Two spaces or a tab
    // separate the fields, and a trailing CR or slash is ignored; a third field prevents a match.
    const Case cases[] = {
        {kDigest + "  " + name + "\n", kDigest},
        {kUpper + "  ./dist/" + name + "\n", kDigest},
        {kDigest + "\t" + name, kDigest},
        {kDigest + "  " + name + "\r\n", kDigest},
        {kDigest + "  " + name + "/\n", kDigest},
        // The binary-mode marker is part of the name.
        {kDigest + " *" + name + "\n", ""},
        {kDigest + "  nuvra agent.tar.gz\n", ""},
        {kDigest + "  " + name + " extra\n", ""},
        {kDigest + "  Nuvra-Agent-Linux-X64.tar.gz\n", ""},
        {kDigest + "  other.tar.gz\n" + "abc  " + name + "\n" + kDigest + "  " + name + "\n", "abc"},
        {"", ""},
    };
    // The first line naming the package decides, so the mixed list returns its first field "abc",
    // although a later line carries the full digest. An empty list gives the empty string.
    for (const Case& c : cases) EXPECT_EQ(selfupdate::sha256For(c.list, name), c.want) << c.list;
}

class Sha256FileTest : public TempDirTest {};

TEST_F(Sha256FileTest, HashesFilesAcrossReadBlocks) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"test", kDigest},
        // Two and a half read blocks of "a".
        {std::string((1 << 20) * 5 / 2, 'a'), "b19fda75b6c96f0cd6a27a6c371352dbe76e5a5f4ac1a10fb1352df725eb04be"},
    };
    for (const auto& [content, want] : cases) {
        // The same path is rewritten for each case, so every hash reads freshly written content.
        const std::string path = dir + "/file";
        ASSERT_TRUE(base::writeFile(path, content, 0644));
        auto got = selfupdate::sha256File(path);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, want) << content.size() << " bytes";
    }
    // A missing file is reported as a not-exist error rather than a digest.
    auto missing = selfupdate::sha256File(dir + "/absent");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().notExist());
}
