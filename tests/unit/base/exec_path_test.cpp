/*
 * Checks that absoluteFromWorkingDir joins relative paths to the current directory and removes
 * dot-dot parts lexically, leaving empty input empty, and that executablePath is absolute and
 * names the same file as /proc/self/exe.
 */
#include "base/exec_path.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string cwd() {
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? buf : "";
}

TEST(ExecPath, RelativeStartsAreJoinedToTheWorkingDirectory) {
    EXPECT_EQ(base::absoluteFromWorkingDir("./nuvra-agent"), cwd() + "/nuvra-agent");
    EXPECT_EQ(base::absoluteFromWorkingDir("bin/nuvra-agent"), cwd() + "/bin/nuvra-agent");
    EXPECT_EQ(base::absoluteFromWorkingDir("/usr/local/bin/../bin/nuvra-agent"), "/usr/local/bin/nuvra-agent");
    EXPECT_EQ(base::absoluteFromWorkingDir(""), "");
}

TEST(ExecPath, IsTheRunningProgram) {
    std::string path = base::executablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    // Both paths are resolved through links, since either may itself be a symlink.
    char* mine = ::realpath(path.c_str(), nullptr);
    char* self = ::realpath("/proc/self/exe", nullptr);
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(self, nullptr);
    EXPECT_STREQ(mine, self);
    std::free(mine);
    std::free(self);
}

}  // namespace
