// The engine's agent listing as the doctor runs and reads it.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/env.hpp"
#include "base/fs.hpp"
#include "cli/doctor.hpp"
#include "unit/temp_dir.hpp"

namespace {

using Names = std::vector<std::string>;

// A name is the text before " (" on a line that starts without whitespace and holds no other space
// or tab. A closing parenthesis must follow somewhere after it. CRLF endings and blank lines are
// tolerated, and duplicates are kept in order.
TEST(ParseAgentList, KeepsOnlyUnindentedNameAndParenthesisLines) {
    struct Case {
        std::string output;
        Names want;
    } cases[] = {
        {"build (primary)\n  detail line\n\tmore detail\nplan (primary)\n", {"build", "plan"}},
        {"reviewer (any text)", {"reviewer"}},
        {"two words (any text)\n", {}},
        {"no parenthesis here\n", {}},
        {"reviewer (any text without the closing parenthesis\n", {}},
        {"  indented (subagent)\n", {}},
        {"empty (\n", {}},
        {"name ()\n", {"name"}},
        {"general (subagent)\r\nexplore (subagent)\r\n", {"general", "explore"}},
        {"x (a) (b)\n", {"x"}},
        {"dup (a)\n\n\ndup (b)\n", {"dup", "dup"}},
        {"tab\tname (a)\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::parseAgentList(c.output), c.want) << c.output;
}

// Points the personal agent directory variable into the temporary directory, and records the path
// where the data directory is expected.
class AgentListTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        personal = dir + "/personal";
        setEnv("NUVRA_AGENT_USER_OPENCODE_DIR", personal);
        data = dir + "/home/.local/share/nuvra-agent";
    }
    // Parent directories are created first. An ASSERT inside a void helper only returns from the
    // helper, so the calling test carries on after a failure here.
    void file(const std::string& path, const std::string& content, mode_t mode = 0644) {
        ASSERT_TRUE(base::mkdirAll(base::dirName(path), 0755));
        ASSERT_TRUE(base::writeFile(path, content, mode));
    }
    // The script always lands at the same path, so each call replaces the previous engine.
    std::string engine(const std::string& script) {
        std::string path = dir + "/engine";
        file(path, "#!/bin/sh\n" + script, 0755);
        return path;
    }
    std::string personal, data;
};

TEST_F(AgentListTest, HiddenUserAgentsAreThePersonalOnesTheEngineDidNotList) {
    file(personal + "/agent/zeta.md", "");
    file(personal + "/agent/alpha.md", "---\nname: reviewer\n---\n");
    file(personal + "/agents/beta.md", "");
    file(personal + "/agents/notes.txt", "");

    // Markdown files in both the agent and agents directories count, and notes.txt does not.
    // alpha.md takes the name given in its front matter instead of its file stem, so the listed
    // reviewer covers it. The result follows directory order: agent first, then agents.
    EXPECT_EQ(cli::hiddenUserAgents({"build", "reviewer"}), (Names{"zeta", "beta"}));
    EXPECT_EQ(cli::hiddenUserAgents({"build", "zeta", "beta", "reviewer"}), Names{});
    EXPECT_EQ(cli::hiddenUserAgents({"Zeta", "beta", "reviewer"}), Names{"zeta"}) << "names compare exactly";
    EXPECT_EQ(cli::hiddenUserAgents({}), Names{}) << "an empty listing proves nothing";
}

TEST_F(AgentListTest, EnvironmentCarriesTheManagedConfiguration) {
    setEnv("XDG_CONFIG_HOME", "/somewhere/else");
    setEnv("OPENCODE_CONFIG", "/their/opencode.json");
    setEnv("NUVRA_TEST_KEEP", "kept");

    // Inherited variables pass through. XDG_CONFIG_HOME is replaced by the one under the data
    // directory and appears once. The inherited OPENCODE_CONFIG is dropped while no managed file
    // exists.
    auto env = cli::agentListEnv();
    auto has = [&](const std::string& entry) { return std::find(env.begin(), env.end(), entry) != env.end(); };
    auto count = [&](const std::string& prefix) {
        return std::count_if(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(prefix); });
    };
    EXPECT_TRUE(has("NUVRA_TEST_KEEP=kept"));
    EXPECT_TRUE(has("XDG_CONFIG_HOME=" + data + "/config"));
    EXPECT_EQ(count("XDG_CONFIG_HOME="), 1);
    EXPECT_EQ(count("OPENCODE_CONFIG="), 0) << "no managed configuration written yet";

    file(data + "/runtime/opencode.json", "{}");
    env = cli::agentListEnv();
    EXPECT_TRUE(has("OPENCODE_CONFIG=" + data + "/runtime/opencode.json"));
    EXPECT_EQ(count("OPENCODE_CONFIG="), 1);

    // With no HOME there is no data directory, so both variables are left out entirely, including
    // the inherited ones.
    unsetEnv("HOME");
    env = cli::agentListEnv();
    EXPECT_EQ(count("XDG_CONFIG_HOME="), 0) << "without a data directory neither is set";
    EXPECT_EQ(count("OPENCODE_CONFIG="), 0);
}

TEST_F(AgentListTest, RunsTheEngineAndReportsHowItFailed) {
    // The script exits 9 unless it is called with the arguments "agent list". Only stdout is
    // parsed, so the indented line and the stderr text are not listed.
    auto listed = cli::listOpencodeAgents(engine(
        "[ \"$1 $2\" = 'agent list' ] || exit 9\n"
        "echo \"build (primary)\"\necho \"  config $XDG_CONFIG_HOME\"\necho 'plan (primary)'\necho oops >&2\n"));
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(*listed, (Names{"build", "plan"}));

    // A nonzero exit fails even when stdout already held a valid line.
    auto failed = cli::listOpencodeAgents(engine("echo 'build (primary)'\nexit 3\n"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "exit status 3");

    // The script kills its own shell with SIGTERM, which is reported by signal number.
    auto killed = cli::listOpencodeAgents(engine("kill -TERM $$\n"));
    ASSERT_FALSE(killed);
    EXPECT_EQ(killed.error().message(), "killed by signal 15");

    // A missing executable is reported as a failed start that names the path.
    auto missing = cli::listOpencodeAgents(dir + "/no-engine");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "fork/exec " + dir + "/no-engine: no such file or directory");
}

// Counts a zombie as gone. It reads the state letter that follows the last ')' in
// /proc/<pid>/stat, and uses rfind because the command name may itself contain parentheses. Where
// /proc cannot be read, it falls back to a signal-0 probe.
bool running(pid_t pid) {
    auto stat = base::readFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return ::kill(pid, 0) == 0;
    auto close = stat->rfind(')');
    // The state letter sits after the space that follows ')'.
    return close != std::string::npos && stat->substr(close + 2, 1) != "Z";
}

TEST_F(AgentListTest, TimeLimitKillsTheEngineWithItsChildren) {
    std::string pidFile = dir + "/helper.pid";
    // The helper holds the output pipe open as well, as a stuck worker would.
    std::string path = engine("sleep 300 &\necho $! > '" + pidFile + "'\necho 'build (primary)'\nwait\n");

    auto start = std::chrono::steady_clock::now();
    // A 1000 ms limit, reported in the error as 1s.
    auto listed = cli::listOpencodeAgents(path, std::chrono::milliseconds(1000));
    auto took = std::chrono::steady_clock::now() - start;

    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message(), "timed out after 1s");
    // The ten-second bound shows the wait ended at the limit, not when the helper's copy of the
    // pipe closed after 300 seconds.
    EXPECT_LT(took, std::chrono::seconds(10));
    auto helper = base::readFile(pidFile);
    ASSERT_TRUE(helper);
    pid_t pid = std::stoi(*helper);
    // Polls for up to about two seconds, since the helper may still be exiting just after listing
    // returns.
    for (int i = 0; i < 100 && running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(running(pid)) << "the engine's child outlived the time limit";
}

}  // namespace
