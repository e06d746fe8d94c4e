// The parts of uninstall that talk to the system: sudo's invoking user and
// the answers read from the user.
#include "cli/uninstall.hpp"

#include <pwd.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/env.hpp"
#include "unit/temp_dir.hpp"

namespace {

// A home is returned only when the uid is 0 and the name is a known user other than root. A
// non-zero uid, an empty name, root itself or an unknown name each give nullopt. The test needs a
// "daemon" account on the host.
TEST(HomeForSudo, OnlyRootStartedByAnotherKnownUser) {
    const passwd* daemon = ::getpwnam("daemon");
    ASSERT_NE(daemon, nullptr);
    const std::string daemonHome = daemon->pw_dir;

    EXPECT_EQ(cli::homeForSudo(0, "daemon"), daemonHome);
    EXPECT_EQ(cli::homeForSudo(1000, "daemon"), std::nullopt) << "not root";
    EXPECT_EQ(cli::homeForSudo(0, ""), std::nullopt);
    EXPECT_EQ(cli::homeForSudo(0, "root"), std::nullopt);
    EXPECT_EQ(cli::homeForSudo(0, "no-such-user-here"), std::nullopt);
}

class SudoHomeTest : public TempDirTest {};

TEST_F(SudoHomeTest, AdjustHomeChangesOnlyHome) {
    // adjustHomeForSudo is only checked when running as root, so the test skips otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    setEnv("XDG_DATA_HOME", dir + "/xdg");
    setEnv("SUDO_USER", "daemon");
    cli::adjustHomeForSudo();
    EXPECT_EQ(base::getEnv("HOME"), ::getpwnam("daemon")->pw_dir);
    // Only HOME moves to the invoking user's home; XDG_DATA_HOME keeps the value set above.
    EXPECT_EQ(base::getEnv("XDG_DATA_HOME"), dir + "/xdg");

    setEnv("HOME", dir);
    // SUDO_USER=root leaves HOME as it was.
    setEnv("SUDO_USER", "root");
    cli::adjustHomeForSudo();
    EXPECT_EQ(base::getEnv("HOME"), dir);
}

// readYes takes one line, trims blanks, ignores case and accepts only "y" or "yes". Input that
// ends without a newline still counts, and empty input means no.
TEST(ReadYes, AnswersFromOneLine) {
    struct Case {
        std::string input;
        bool yes;
    } cases[] = {
        {"y\n", true},   {"Y\n", true},     {"yes\n", true}, {"  YES \t\n", true}, {"yes", true},
        {"n\n", false},  {"no\n", false},   {"\n", false},   {"", false},          {"yess\n", false},
        {"y es\n", false}, {"ja\n", false},
    };
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
        ::close(fds[1]);
        EXPECT_EQ(cli::readYes(fds[0]), c.yes) << '"' << c.input << '"';
        ::close(fds[0]);
    }
}

}  // namespace
