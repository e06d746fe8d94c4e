/*
 * Checks the lexical path helpers and the file helpers built on them: cleaning and joining,
 * directory creation with modes, in-place and atomic writes, error reporting for missing files,
 * and removal that does not follow symbolic links.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "unit/temp_dir.hpp"

TEST(Paths, CleanAndJoinAreLexical) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"/x/y/", "/x/y"},   {"a//b/./c", "a/b/c"}, {"/a/b/../c", "/a/c"}, {"../a", "../a"},
        {"/../a", "/a"},     {"", "."},             {"~/x", "~/x"},        {"a/..", "."},
    };
    // Cleaning never touches the filesystem: .. above the root is dropped, a leading .. on a
    // relative path is kept, an empty path becomes . and ~ is not expanded.
    for (const auto& c : cases) EXPECT_EQ(base::cleanPath(c.in), c.want) << c.in;
    EXPECT_EQ(base::joinPath({"/Users/a/", "", ".local", "share"}), "/Users/a/.local/share");
    EXPECT_EQ(base::joinPath({"data", "nuvra-agent"}), "data/nuvra-agent");
    // Empty parts are skipped when joining, so all-empty input gives an empty string, unlike the
    // dot from cleanPath.
    EXPECT_EQ(base::joinPath({"", ""}), "");
}

class FsTest : public TempDirTest {};

TEST_F(FsTest, WriteFileKeepsAnExistingModeAndAtomicWriteSetsIt) {
    std::string p = dir + "/a/b/file";
    ASSERT_TRUE(base::mkdirAll(dir + "/a/b", 0700));
    struct stat st;
    ASSERT_EQ(stat((dir + "/a").c_str(), &st), 0);
    // mkdirAll gives the requested mode to the intermediate directory as well.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_TRUE(base::writeFile(p, "one", 0600));
    chmod(p.c_str(), 0644);
    ASSERT_TRUE(base::writeFile(p, "two", 0600));
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // writeFile writes into the existing file, so its 0644 mode survives the 0600 argument.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(*base::readFile(p), "two");

    ASSERT_TRUE(base::writeFileAtomic(p, "three", 0600));
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // writeFileAtomic replaces the file, so the given 0600 applies, and the listing shows no
    // temporary file left beside it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(*base::readFile(p), "three");
    EXPECT_EQ(*base::listDir(dir + "/a/b"), std::vector<std::string>{"file"});
}

TEST_F(FsTest, MissingFilesAreReportedAndCountAsRemoved) {
    auto r = base::readFile(dir + "/nope");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().notExist());
    EXPECT_EQ(r.error().message(), "open " + dir + "/nope: no such file or directory");
    // Removing something absent counts as success for both removeFile and removeAll.
    EXPECT_TRUE(base::removeFile(dir + "/nope"));
    EXPECT_TRUE(base::removeAll(dir + "/nope"));
    ASSERT_TRUE(base::mkdirAll(dir + "/t/u", 0755));
    ASSERT_TRUE(base::writeFile(dir + "/t/u/f", "x", 0644));
    EXPECT_TRUE(base::removeAll(dir + "/t"));
    EXPECT_FALSE(base::exists(dir + "/t"));
}

TEST_F(FsTest, RemoveAllTakesLinksNotWhatTheyPointAt) {
    ASSERT_TRUE(base::mkdirAll(dir + "/outside/keep", 0755));
    ASSERT_TRUE(base::writeFile(dir + "/outside/keep/f", "mine", 0644));
    ASSERT_TRUE(base::mkdirAll(dir + "/owned/sub", 0755));
    ASSERT_EQ(::symlink((dir + "/outside").c_str(), (dir + "/owned/sub/dir-link").c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/outside/keep/f").c_str(), (dir + "/owned/file-link").c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/outside").c_str(), (dir + "/root-link").c_str()), 0);

    // Links inside the tree and a link given as the root are removed as links, and the file they
    // point at stays intact.
    EXPECT_TRUE(base::removeAll(dir + "/owned"));
    EXPECT_TRUE(base::removeAll(dir + "/root-link"));
    EXPECT_FALSE(base::exists(dir + "/owned"));
    EXPECT_FALSE(base::exists(dir + "/root-link"));
    EXPECT_EQ(*base::readFile(dir + "/outside/keep/f"), "mine");
}

TEST_F(FsTest, MkdirAllThroughAFileFails) {
    ASSERT_TRUE(base::writeFile(dir + "/f", "", 0644));
    // A regular file partway along the path makes mkdirAll fail.
    EXPECT_FALSE(base::mkdirAll(dir + "/f/sub", 0755));
}
