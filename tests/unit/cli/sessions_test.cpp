// The conversation history's size and the way uninstall talks about it.
#include "cli/sessions.hpp"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "unit/temp_dir.hpp"

namespace {

// humanSize picks its unit by powers of 1024 and keeps one decimal, rounding ties to the even
// tenth. 1280 is exactly 1.25 KB and gives 1.2, while 1792 is exactly 1.75 KB and gives 1.8.
// 1048575 is one byte short of 1 MB, so it stays in KB and prints as 1024.0. TB is the largest
// unit: UINT64_MAX is just under 2^64, which is 2^24 TB, so it prints 16777216.0.
TEST(HumanSize, OneDecimalWithTiesToEven) {
    constexpr uint64_t K = 1024, M = K * K, T = M * M;
    struct Case {
        uint64_t n;
        const char* want;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1280, "1.2 KB"},  // exactly 1.25
        {1792, "1.8 KB"},  // exactly 1.75
        {1048575, "1024.0 KB"},
        {M, "1.0 MB"},
        {M * 5 / 2, "2.5 MB"},
        {M * K, "1.0 GB"},
        {T, "1.0 TB"},
        {T * K, "1024.0 TB"},
        {UINT64_MAX, "16777216.0 TB"},
    };
    // The streamed input names the failing case, because every case runs inside one test.
    for (const auto& c : cases) EXPECT_EQ(cli::humanSize(c.n), c.want) << c.n;
}

// The question prints the size, then the path on its own line, then a warning that a personal
// opencode install uses the same directory.
TEST(SessionQuestion, NamesSizeAndPath) {
    EXPECT_EQ(cli::sessionQuestion("/h/.local/share/opencode", 1536),
              "Also delete your conversation history? It is 1.5 KB in\n/h/.local/share/opencode\n"
              "A personal opencode install on this computer shares it and would lose its history too.");
}

class SessionHistoryTest : public TempDirTest {
protected:
    // Parent directories are created first, and the file holds exactly `size` bytes, so the sizes
    // in these tests are byte counts.
    void file(const std::string& path, size_t size) {
        ASSERT_TRUE(base::mkdirAll(base::dirName(path), 0755));
        ASSERT_TRUE(base::writeFile(path, std::string(size, 'x'), 0644));
    }
};

// When XDG_DATA_HOME is set, the path is $XDG_DATA_HOME/opencode. It is reported even when nothing
// is there, with size 0.
TEST_F(SessionHistoryTest, MissingHistory) {
    setEnv("XDG_DATA_HOME", dir + "/xdg");
    auto h = cli::sessionHistory();
    EXPECT_EQ(h.path, dir + "/xdg/opencode");
    EXPECT_FALSE(h.exists);
    EXPECT_EQ(h.size, 0u);

    // A regular file at the history path does not count as history; exists needs a directory.
    file(dir + "/xdg/opencode", 10);
    EXPECT_FALSE(cli::sessionHistory().exists) << "a file is no history directory";
}

// With no XDG_DATA_HOME, the expected path falls back to .local/share/opencode under the fixture's
// home (dir + "/home").
TEST_F(SessionHistoryTest, SumsFilesBelowWithoutFollowingLinks) {
    std::string root = dir + "/home/.local/share/opencode";
    file(root + "/storage/session/a.json", 100);
    file(root + "/storage/message/deep/b.json", 23);
    file(root + "/log/c.log", 7);
    file(dir + "/outside/big", 100000);
    // Both links lead outside the history, so the 100000-byte file must not be counted through
    // either of them.
    ASSERT_EQ(::symlink((dir + "/outside").c_str(), (root + "/to-dir").c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/outside/big").c_str(), (root + "/to-file").c_str()), 0);

    auto h = cli::sessionHistory();
    EXPECT_EQ(h.path, root);
    EXPECT_TRUE(h.exists);
    // Each link counts as itself: the length of the path it holds.
    uint64_t links = (dir + "/outside").size() + (dir + "/outside/big").size();
    EXPECT_EQ(h.size, 100u + 23u + 7u + links);
}

}  // namespace
