/*
 * Tests selfupdate::ReplaceExecutable, which takes the path of a gzip-compressed tar package and
 * the path of the executable to replace. Each test starts from a bin directory holding only the
 * old launcher, set to mode 0751, and writes the package next to bin rather than inside it. After
 * each call the tests check three things: the target's content, its permission bits, and that bin
 * still lists exactly one entry. A good package must swap in the root entry's bytes and keep the
 * old mode, and any refusal must leave the old file untouched with nothing added beside it.
 */
#include "selfupdate/install.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "unit/opencode/archive_fixtures.hpp"
#include "unit/temp_dir.hpp"

using fixtures::Entry;
using fixtures::Kind;

class ReplaceExecutableTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        binDir = dir + "/bin";
        target = binDir + "/nuvra-agent";
        // writeFile's mode may be narrowed by the umask, so the explicit chmod fixes an exact 0751
        // that the success test can later expect back.
        ASSERT_TRUE(base::mkdirAll(binDir, 0755));
        ASSERT_TRUE(base::writeFile(target, "old launcher", 0700));
        ASSERT_EQ(::chmod(target.c_str(), 0751), 0);
    }

    std::string package(const std::string& bytes) {
        // The package lies outside binDir, so binEntries only ever sees what ReplaceExecutable
        // leaves behind; each call overwrites the same file.
        const std::string path = dir + "/package.tar.gz";
        EXPECT_TRUE(base::writeFile(path, bytes, 0600));
        return path;
    }

    // A listing failure yields {"?"}, which never equals an expected listing, so an unreadable bin
    // fails the comparison instead of passing.
    std::vector<std::string> binEntries() { return base::listDir(binDir).value_or(std::vector<std::string>{"?"}); }

    std::string binDir, target;
};

TEST_F(ReplaceExecutableTest, PutsTheRootEntryInPlaceWithTheOldMode) {
    // Both spellings must count as the root entry, while docs/nuvra-agent shares the name but is
    // nested and must be skipped. The second pass replaces a target that the first pass already
    // replaced.
    for (const char* root : {"nuvra-agent", "./nuvra-agent"}) {
        auto archive = package(fixtures::gzip(fixtures::tar({
            {"docs/nuvra-agent", "not this one"},
            {"README", "read me"},
            {root, std::string("new launcher from ") + root},
        })));
        auto st = selfupdate::ReplaceExecutable(archive, target);
        ASSERT_TRUE(st) << st.error().message();
        EXPECT_EQ(base::readFile(target).value_or(""), std::string("new launcher from ") + root);
        auto info = base::statPath(target);
        ASSERT_TRUE(info);
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits, so the check is
        // exactly the 0751 set in SetUp.
        EXPECT_EQ(info->st_mode & 07777, 0751u);
        // Only the target may remain, so any temporary file used for the swap must be gone.
        EXPECT_EQ(binEntries(), std::vector<std::string>{"nuvra-agent"});
    }
}

TEST_F(ReplaceExecutableTest, RefusesPackagesWithoutTheExecutableAndLeavesNothing) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;
    };
    // The cases are a nested entry only, a symbolic link, a hard link, a directory, an
    // uncompressed tar and no bytes at all. The last two fail on the gzip check before any entry
    // is looked at.
    const Case cases[] = {
        {"no such entry", fixtures::gzip(fixtures::tar({{"bin/nuvra-agent", "nested"}})),
         "no nuvra-agent at the root of the package"},
        {"a link", fixtures::gzip(fixtures::tar({{"nuvra-agent", "/bin/sh", Kind::Symlink}})),
         "nuvra-agent in the package is not a regular file"},
        {"a hard link", fixtures::gzip(fixtures::tar({{"other", "x"}, {"nuvra-agent", "other", Kind::Hardlink}})),
         "nuvra-agent in the package is not a regular file"},
        {"a directory", fixtures::gzip(fixtures::tar({{"nuvra-agent/", "", Kind::Dir}})),
         "nuvra-agent in the package is not a regular file"},
        {"not gzip", fixtures::tar({{"nuvra-agent", "plain tar"}}), "package.tar.gz is not gzip-compressed"},
        {"empty", "", "package.tar.gz is not gzip-compressed"},
    };
    for (const Case& c : cases) {
        auto st = selfupdate::ReplaceExecutable(package(c.bytes), target);
        ASSERT_FALSE(st) << c.what;
        EXPECT_EQ(st.error().message(), c.error) << c.what;
        EXPECT_EQ(base::readFile(target).value_or(""), "old launcher") << c.what;
        EXPECT_EQ(binEntries(), std::vector<std::string>{"nuvra-agent"}) << c.what;
    }
}

TEST_F(ReplaceExecutableTest, ACutPackageLeavesTheOldFile) {
    // Halving the compressed bytes cuts the gzip stream mid-entry. Only the failure and the
    // unchanged state are checked here, not the message.
    std::string whole = fixtures::gzip(fixtures::tar({{"nuvra-agent", std::string(200000, 'n')}}));
    auto st = selfupdate::ReplaceExecutable(package(whole.substr(0, whole.size() / 2)), target);
    ASSERT_FALSE(st);
    EXPECT_EQ(base::readFile(target).value_or(""), "old launcher");
    EXPECT_EQ(binEntries(), std::vector<std::string>{"nuvra-agent"});
}
