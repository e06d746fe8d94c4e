#include "gui/gui.hpp"

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/proc.hpp"
#include "unit/gui/stand_in.hpp"
#include "unit/temp_dir.hpp"

namespace {

// Test names avoid the app's name: `pkill -f` would match the test runner itself.
class GuiTest : public TempDirTest {
protected:
    // HOME sits one level below dir, so the system applications folder at dir/Applications is the
    // home's sibling; the test build derives it from the home, which is why losing HOME drops that
    // candidate too.
    std::string home() { return dir + "/home"; }
    // Matches the data-folder candidate while XDG_DATA_HOME is unset; setting it moves the
    // candidate under that folder instead, as the first test shows.
    std::string guiDir() { return home() + "/.local/share/nuvra-agent/gui"; }
    // The test build keeps the system-wide applications folder beside HOME.
    std::string systemApps() { return dir + "/Applications"; }
    std::string userApps() { return home() + "/Applications"; }
    // Index 0 is the data folder, 1 the system folder and 2 the user folder, the same order as the
    // search; the case tables and Uninstall tests index this vector.
    std::vector<std::string> bundles() {
        return {guiDir() + "/OpenWork.app", systemApps() + "/OpenWork.app", userApps() + "/OpenWork.app"};
    }
    // A candidate is the executable inside a bundle, not the bundle directory, and this is the
    // path Locate returns.
    static std::string exe(const std::string& bundle) { return bundle + "/Contents/MacOS/OpenWork"; }
    // The ASSERTs here return only from this void helper, so a failure is recorded but the calling
    // test keeps running.
    static void placeFile(const std::string& path) {
        ASSERT_TRUE(base::mkdirAll(base::dirName(path), 0755));
        ASSERT_TRUE(base::writeFile(path, "#!/bin/sh\n", 0755));
    }
};

TEST_F(GuiTest, CandidatesFollowTheDataDirectoryAndHome) {
    auto gdir = gui::Dir();
    ASSERT_TRUE(gdir) << gdir.error().message();
    EXPECT_EQ(*gdir, guiDir());
    // All three candidates are listed, in search order, whether or not anything exists at them.
    EXPECT_EQ(gui::platformCandidates(),
              (std::vector<std::string>{exe(bundles()[0]), exe(bundles()[1]), exe(bundles()[2])}));

    // Without a home only the data directory's candidate is left (in this build
    // the system folder hangs off the home as well); without either, nothing.
    unsetEnv("HOME");
    // A data home with no HOME still yields the single data-folder candidate beneath it.
    setEnv("XDG_DATA_HOME", dir + "/xdg");
    EXPECT_EQ(gui::platformCandidates(),
              std::vector<std::string>{dir + "/xdg/nuvra-agent/gui/OpenWork.app/Contents/MacOS/OpenWork"});
    unsetEnv("XDG_DATA_HOME");
    // With neither variable set, Dir fails and nothing can be listed or reported installed.
    EXPECT_FALSE(gui::Dir());
    EXPECT_TRUE(gui::platformCandidates().empty());
    EXPECT_FALSE(gui::Installed());
}

// Each case puts one kind of entry at each candidate position; regular files and links to a file
// count, directories and dangling links are passed over.
TEST_F(GuiTest, LocateTakesTheFirstCandidateThatIsAFile) {
    enum Kind { None, File, Directory, Link, Dangling };
    struct Case {
        Kind at[3];  // data gui folder, system applications, user applications
        int want;    // index into bundles(), -1 for none
    } cases[] = {
        {{File, File, File}, 0},      {{None, File, File}, 1},          {{Directory, File, None}, 1},
        {{None, None, Link}, 2},      {{Dangling, Directory, None}, -1}, {{None, None, None}, -1},
    };
    // Shared target for the Link cases; Dangling points at dir/gone, which is never created.
    placeFile(dir + "/real-app");
    for (const auto& c : cases) {
        for (int i = 0; i < 3; ++i) {
            std::string path = exe(bundles()[i]);
            // Every position is cleared before each case so no earlier layout carries over.
            ASSERT_TRUE(base::removeAll(bundles()[i]));
            // The MacOS folder always exists, so None means only the executable is missing, not
            // the bundle.
            ASSERT_TRUE(base::mkdirAll(base::dirName(path), 0755));
            switch (c.at[i]) {
                case None: break;
                case File: placeFile(path); break;
                case Directory: ASSERT_TRUE(base::mkdirAll(path, 0755)); break;
                case Link: ASSERT_EQ(::symlink((dir + "/real-app").c_str(), path.c_str()), 0); break;
                case Dangling: ASSERT_EQ(::symlink((dir + "/gone").c_str(), path.c_str()), 0); break;
            }
        }
        // An empty string is the expected Locate result when no candidate qualifies.
        std::string want = c.want < 0 ? "" : exe(bundles()[c.want]);
        // &c - cases is the row's index, e.g. 4 for the dangling-link row, so a failure names its
        // case.
        EXPECT_EQ(gui::Locate(), want) << "case " << (&c - cases);
        EXPECT_EQ(gui::Installed(), c.want >= 0) << "case " << (&c - cases);
    }
}

// With nothing present, Uninstall reports nothing removed and a successful status.
TEST_F(GuiTest, UninstallRemovesTheApplicationsBundlesOnly) {
    auto none = gui::Uninstall();
    EXPECT_FALSE(none.removed);
    EXPECT_TRUE(none.status);

    // Bundle 0 is in the data folder and bundle 2 in the user's applications; only the latter
    // should go.
    placeFile(exe(bundles()[0]));
    placeFile(exe(bundles()[2]));
    auto one = gui::Uninstall();
    EXPECT_TRUE(one.removed);
    EXPECT_TRUE(one.status) << one.status.error().message();
    EXPECT_FALSE(base::exists(bundles()[2]));
    EXPECT_TRUE(base::exists(exe(bundles()[0]))) << "the data directory's bundle is not Uninstall's";
}

TEST_F(GuiTest, UninstallTakesLinksNotWhatTheyPointAt) {
    // The user's own files, reachable through links inside one bundle and as
    // the other bundle itself.
    std::string mine = dir + "/mine";
    placeFile(mine + "/docs/keep.txt");
    placeFile(exe(bundles()[1]));
    // Inside bundle 1, Resources becomes a link to the user's folder and notes a link to a file in
    // it; the bundle removal must drop the links without following them.
    ASSERT_EQ(::symlink(mine.c_str(), (bundles()[1] + "/Contents/Resources").c_str()), 0);
    ASSERT_EQ(::symlink((mine + "/docs/keep.txt").c_str(), (bundles()[1] + "/Contents/notes").c_str()), 0);
    // Bundle 2 is itself a symlink to the user's folder, so its parent folder must exist first.
    ASSERT_TRUE(base::mkdirAll(userApps(), 0755));
    ASSERT_EQ(::symlink(mine.c_str(), bundles()[2].c_str()), 0);

    auto r = gui::Uninstall();
    EXPECT_TRUE(r.removed);
    EXPECT_TRUE(r.status) << r.status.error().message();
    // Both bundles are gone while the file the links reached survives.
    EXPECT_FALSE(base::exists(bundles()[1]));
    EXPECT_FALSE(base::exists(bundles()[2]));
    EXPECT_TRUE(base::exists(mine + "/docs/keep.txt"));
}

// Runs Uninstall in a child without the power to override permissions (root
// drops to nobody), so a read-only applications folder really cannot be changed.
gui::Removal uninstallUnprivileged() {
    // The child reports through this pipe: one byte, '1' or '0' for removed, then the error
    // message if the status failed.
    int fds[2];
    if (::pipe(fds) != 0) return {false, base::fail("pipe")};
    // The removal runs in a child so this test process keeps its own credentials for the later
    // steps.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Groups, then gid, then uid: once the uid changes the process may no longer change the
        // others. Exit code 2 writes nothing, which the parent sees as an empty report.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        // The child reports and leaves through _exit, so the copied test process's exit handlers
        // and teardown do not run in it.
        auto r = gui::Uninstall();
        std::string out = std::string(r.removed ? "1" : "0") + (r.status ? "" : r.status.error().message());
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[512];
    // Reads until EOF, which comes once the child exits; the parent closed its own write end
    // above, or read would never return 0.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Nothing read means the child died or failed to drop privileges before writing.
    if (got.empty()) return {false, base::fail("child reported nothing")};
    // For example "0permission denied" gives removed false with that message as the failure, while
    // "1" alone gives removed true and success.
    gui::Removal r{got[0] == '1', {}};
    if (got.size() > 1) r.status = base::fail(got.substr(1));
    return r;
}

// Uninstall tries the system folder before the user folder and stops at the first bundle it cannot
// remove.
TEST_F(GuiTest, UninstallStopsAtTheFirstBundleItCannotRemove) {
    // nobody must reach the folders and own what it is allowed to remove.
    ASSERT_TRUE(base::mkdirAll(home(), 0755));
    // nobody needs search permission on dir to reach the folders below it.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    // As root, hands a tree to nobody so the unprivileged child owns what it should be able to
    // delete; without root the test's own uid already owns it.
    auto giveAway = [](const std::string& path) {
        if (::geteuid() == 0) {
            ASSERT_EQ(std::system(("chown -R 65534:65534 '" + path + "'").c_str()), 0);
        }
    };

    // The system folder first: its failure leaves the user's bundle untried.
    placeFile(exe(bundles()[1]));
    placeFile(exe(bundles()[2]));
    giveAway(userApps());
    // A read-only system folder makes its bundle impossible to unlink, so Uninstall fails there
    // first.
    ASSERT_EQ(::chmod(systemApps().c_str(), 0555), 0);
    auto first = uninstallUnprivileged();
    EXPECT_FALSE(first.removed);
    ASSERT_FALSE(first.status);
    // The failure text has to carry the OS reason.
    EXPECT_NE(first.status.error().message().find("permission denied"), std::string::npos)
        << first.status.error().message();
    EXPECT_TRUE(base::exists(exe(bundles()[1])));
    EXPECT_TRUE(base::exists(exe(bundles()[2])));

    // A later failure still reports the bundle removed before it.
    ASSERT_EQ(::chmod(systemApps().c_str(), 0755), 0);
    // Now the system folder is writable and owned by nobody, while the user folder turns
    // read-only.
    giveAway(systemApps());
    ASSERT_EQ(::chmod(userApps().c_str(), 0555), 0);
    auto second = uninstallUnprivileged();
    // removed stays true beside the failed status because bundle 1 went before bundle 2 failed.
    EXPECT_TRUE(second.removed);
    EXPECT_FALSE(second.status);
    EXPECT_FALSE(base::exists(bundles()[1]));
    EXPECT_TRUE(base::exists(bundles()[2]));
}

// With no candidate present, Launch fails with this fixed message.
TEST_F(GuiTest, LaunchRefusesWhenNothingIsInstalled) {
    auto st = gui::Launch({"A=1"}, {});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              "OpenWork GUI is not installed \u2014 re-run the installer and choose the GUI, or install it from the "
              "download site");
}

TEST_F(GuiTest, LaunchStartsTheAppWithExactlyTheGivenEnvironmentAndLeavesIt) {
    std::string record = dir + "/record";
    std::string path = placeStandIn(bundles()[0], record);
    ASSERT_FALSE(path.empty());
    // PATH lets the stand-in find its tools; every repeated name keeps its last
    // value at the place of its last occurrence.
    std::string pathVar = std::string("PATH=") + std::getenv("PATH");
    // XDG_CONFIG_HOME and A occur twice; the expectation below keeps the later value at the later
    // position. B==x= checks that only the first '=' splits name from value, EMPTY= that an empty
    // value survives.
    std::vector<std::string> env = {pathVar, "XDG_CONFIG_HOME=/user/own", "A=1", "B==x=",
                                    "XDG_CONFIG_HOME=/managed", "A=2", "EMPTY="};
    // An argument with a space and an empty argument must arrive unchanged, so no shell splitting
    // happens.
    auto st = gui::Launch(env, {"--flag", "two words", ""});
    ASSERT_TRUE(st) << st.error().message();

    std::string text = awaitRecord(record);
    ASSERT_FALSE(text.empty()) << "the stand-in never wrote its record";
    std::vector<std::string> seenEnv, seenArgs;
    size_t pos = 0;
    // Splits the record into lines; a last line without a newline is still taken, since end is
    // npos and substr runs to the end.
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end - pos);
        if (line.starts_with("env=")) seenEnv.push_back(line.substr(4));
        if (line.starts_with("arg=")) seenArgs.push_back(line.substr(4));
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    // The app sees exactly this list: duplicates collapsed and nothing from the test's own
    // environment beyond the PATH passed in.
    EXPECT_EQ(seenEnv, (std::vector<std::string>{pathVar, "B==x=", "XDG_CONFIG_HOME=/managed", "A=2", "EMPTY="}));
    EXPECT_EQ(seenArgs, (std::vector<std::string>{"--flag", "two words", ""}));
    // The app's parent is this test process, it shares the test's process group, and all three
    // standard streams point at /dev/null.
    EXPECT_EQ(recordField(text, "ppid"), std::to_string(::getpid()));
    EXPECT_EQ(recordField(text, "pgid"), std::to_string(::getpgrp()));
    for (const char* fd : {"fd0", "fd1", "fd2"}) EXPECT_EQ(recordField(text, fd), "/dev/null") << fd;

    // Launch returned while the app runs on; end it and reap it here.
    pid_t pid = static_cast<pid_t>(std::atol(recordField(text, "pid").c_str()));
    ASSERT_GT(pid, 0);
    // WNOHANG returning 0 means the child exists and has not exited, so Launch did not wait for
    // it; as this process's child it is reaped here.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the app should still be running";
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// A file that exists but is not executable is still the located candidate; the message names its
// path both as the app's and inside the fork/exec error.
TEST_F(GuiTest, LaunchNamesThePathWhenTheStartFails) {
    placeFile(exe(bundles()[2]));
    ASSERT_EQ(::chmod(exe(bundles()[2]).c_str(), 0644), 0);
    auto st = gui::Launch({}, {});
    ASSERT_FALSE(st);
    std::string path = exe(bundles()[2]);
    EXPECT_EQ(st.error().message(), "launch OpenWork (" + path + "): fork/exec " + path + ": permission denied");
}

TEST_F(GuiTest, CloseRunningEndsRunningCopiesAndIgnoresAMissingPkill) {
    std::string record = dir + "/record";
    std::string path = placeStandIn(bundles()[0], record);
    ASSERT_FALSE(path.empty());
    auto start = [&] {
        ::unlink(record.c_str());
        base::proc::SpawnOptions opts;
        opts.nullStdio = true;
        auto pid = base::proc::spawn(path, {path}, opts);
        EXPECT_TRUE(pid);
        EXPECT_FALSE(awaitRecord(record).empty());
        return pid ? *pid : 0;
    };

    pid_t running = start();
    ASSERT_GT(running, 0);
    gui::CloseRunning();
    EXPECT_EQ(base::proc::wait(running), 143) << "the stand-in ends on the termination signal";

    // Without pkill on PATH nothing happens and nothing is reported.
    running = start();
    ASSERT_GT(running, 0);
    ASSERT_TRUE(base::mkdirAll(dir + "/empty-bin", 0755));
    // A PATH holding only an empty folder hides pkill; CloseRunning must return quietly and the
    // copy keeps running.
    setEnv("PATH", dir + "/empty-bin");
    gui::CloseRunning();
    EXPECT_EQ(::waitpid(running, nullptr, WNOHANG), 0);
    ::kill(running, SIGTERM);
    ::waitpid(running, nullptr, 0);
}

}  // namespace
