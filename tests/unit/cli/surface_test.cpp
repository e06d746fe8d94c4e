/*
 * Tests the surface preference: a one-word file under the config home that holds "tui" or "gui",
 * or is absent when there is no preference. cmdSetSurface checks the command's arguments and then
 * writes or removes that file. preferredSurface and prefersTUI read the file back. setSurface's
 * errors begin with the name of the step that failed. The cases inside each test share one
 * temporary home and run in order, so each expected file state follows from the case before it.
 */
#include "cli/surface.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "cli/commands.hpp"
#include "unit/temp_dir.hpp"

namespace {

class SurfaceTest : public TempDirTest {
protected:
    // The expected location is spelled out by hand under the fixture's home, so surfacePath is
    // checked against a fixed layout.
    std::string path() { return dir + "/home/.local/share/nuvra-agent/config/.surface"; }
};

TEST_F(SurfaceTest, PathIsUnderTheConfigHome) {
    auto p = cli::surfacePath();
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(*p, path());
}

// Input is lower-cased and stored with a newline. "auto" and the empty string remove the file, and
// removing a file that is already gone still succeeds. A wrong argument count gives the usage
// message. An unknown word is quoted lower-cased with its tab escaped. " gui" fails, which shows
// that input is not trimmed.
TEST_F(SurfaceTest, SetSurfaceCommand) {
    struct Case {
        std::vector<std::string> args;
        std::string error;  // empty: success
        std::optional<std::string> file;  // content afterwards; nullopt: no file
    } cases[] = {
        {{"GUI"}, "", "gui\n"},
        {{"tui"}, "", "tui\n"},
        {{"Auto"}, "", std::nullopt},
        {{"auto"}, "", std::nullopt},  // nothing to remove: still fine
        {{"tui"}, "", "tui\n"},
        {{""}, "", std::nullopt},
        {{}, "usage: nuvra-agent _set-surface tui|gui|auto", std::nullopt},
        {{"gui", "tui"}, "usage: nuvra-agent _set-surface tui|gui|auto", std::nullopt},
        {{" gui"}, "unknown surface \" gui\" (want tui, gui or auto)", std::nullopt},
        {{"Desk\ttop"}, "unknown surface \"desk\\ttop\" (want tui, gui or auto)", std::nullopt},
    };
    for (const auto& c : cases) {
        auto st = cli::cmdSetSurface(c.args);
        std::string label = c.args.empty() ? "(none)" : c.args[0];
        if (c.error.empty()) EXPECT_TRUE(st) << label << ": " << st.error().message();
        else {
            ASSERT_FALSE(st) << label;
            EXPECT_EQ(st.error().message(), c.error);
        }
        // Failing cases that expect no file check nothing here, because the file still holds
        // whatever the previous case left.
        auto content = base::readFile(path());
        if (c.file) {
            ASSERT_TRUE(content) << label;
            EXPECT_EQ(*content, *c.file) << label;
            struct stat sb {};
            ASSERT_EQ(::stat(path().c_str(), &sb), 0);
            // Every written case must leave the file with mode 0644.
            EXPECT_EQ(sb.st_mode & 0777, 0644u);
        } else if (c.error.empty()) {
            EXPECT_FALSE(content) << label;
        }
    }
}

// Reading trims surrounding blanks and ignores case. A second line or an unknown word reads as "",
// meaning no preference. prefersTUI is true only for "tui".
TEST_F(SurfaceTest, ReadingToleratesBlanksAndCaseButNothingElse) {
    struct Case {
        std::string content;
        std::string want;
    } cases[] = {
        {"  TUI \n", "tui"}, {"gui", "gui"}, {"gui\nmore\n", ""}, {"desktop\n", ""}, {"", ""},
    };
    ASSERT_TRUE(base::mkdirAll(base::dirName(path()), 0755));
    for (const auto& c : cases) {
        ASSERT_TRUE(base::writeFile(path(), c.content, 0644));
        EXPECT_EQ(cli::preferredSurface(), c.want) << c.content;
        EXPECT_EQ(cli::prefersTUI(), c.want == "tui") << c.content;
    }
    // Once the file is removed, the reading is empty as well.
    ASSERT_TRUE(base::removeFile(path()));
    EXPECT_EQ(cli::preferredSurface(), "");
    EXPECT_FALSE(cli::prefersTUI());
}

// First, a regular file named config blocks creating the config home. Then a non-empty directory
// in the file's place makes both writing and clearing fail. Each failure's message starts with the
// step it failed in.
TEST_F(SurfaceTest, FailuresNameTheStep) {
    // A file where the config home should be.
    std::string data = dir + "/home/.local/share/nuvra-agent";
    ASSERT_TRUE(base::mkdirAll(data, 0755));
    ASSERT_TRUE(base::writeFile(data + "/config", "", 0644));
    auto st = cli::setSurface("gui");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("create config home: ")) << st.error().message();
    EXPECT_EQ(cli::preferredSurface(), "");

    ASSERT_TRUE(base::removeFile(data + "/config"));
    // The file x placed inside keeps this directory from being empty.
    ASSERT_TRUE(base::mkdirAll(path(), 0755));  // a directory in the file's place
    ASSERT_TRUE(base::writeFile(path() + "/x", "", 0644));
    st = cli::setSurface("tui");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("write surface preference: ")) << st.error().message();
    st = cli::setSurface("");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("clear surface preference: ")) << st.error().message();
}

}  // namespace
