// Runs the real engine carried by this build against a materialized tree: the
// managed configuration is only right if the engine takes it.
#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/env.hpp"
#include "base/fs.hpp"
#include "base/proc.hpp"
#include "base/text.hpp"
#include "embedded/materialize.hpp"
#include "settings/settings.hpp"
#include "unit/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

// The fixture unpacks the engine once per suite. For each test it materializes a fresh managed
// tree, moves into an empty project directory and builds the environment the engine starts with.
class EngineConfigTest : public TempDirTest {
protected:
    // The archive is unpacked once for the whole suite: it is large.
    static void SetUpTestSuite() {
        // The archive path comes from a macro. If it is empty, missing, not a regular file or zero
        // bytes long, every test skips instead of failing.
        const std::string archive = NUVRA_TEST_ENGINE_ARCHIVE;
        struct stat st {};
        if (archive.empty() || ::stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
            skipReason_ = "this build carries no engine archive (" + archive + ")";
            return;
        }
        // mkdtemp replaces the trailing XXXXXX in place, so tmpl then names the created directory.
        char tmpl[] = "/tmp/nuvra-engine-XXXXXX";
        if (!::mkdtemp(tmpl)) {
            setupError_ = "mkdtemp failed";
            return;
        }
        engineDir_ = tmpl;
        base::proc::RunOptions opts;
        opts.capture = true;
        opts.timeout = 300s;
        // Only the engine entry is extracted, and -o overwrites without asking. Failures are kept
        // in setupError_ rather than thrown, and each test's SetUp reports them.
        auto r = base::proc::run("unzip", {"unzip", "-q", "-o", archive, "opencode", "-d", engineDir_}, opts);
        if (!r) setupError_ = r.error().message();
        else if (r->status != 0) setupError_ = "unzip " + archive + ": " + r->err;
    }
    static void TearDownTestSuite() {
        // Cleanup errors are ignored. Clearing engineDir_ keeps a second teardown from removing
        // anything.
        if (!engineDir_.empty()) (void)base::removeAll(engineDir_);
        engineDir_.clear();
    }

    void SetUp() override {
        TempDirTest::SetUp();
        // A suite-level skip or setup error shows up here, once for every test.
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
        ASSERT_EQ(setupError_, "");
        data = dir + "/data";
        // The personal directory lies inside the temp tree, so materialize cannot adopt agents
        // from the real user's setup.
        setEnv("NUVRA_AGENT_USER_OPENCODE_DIR", dir + "/personal");
        auto m = embedded::materialize(data, stderr);
        ASSERT_TRUE(m) << m.error().message();
        managed = *m;
        ASSERT_TRUE(base::mkdirAll(dir + "/home", 0755));
        ASSERT_TRUE(base::mkdirAll(dir + "/project", 0755));
        // The engine works on its current directory as the project.
        char cwd[4096];
        // The previous directory is restored in TearDown, so later tests do not run inside a
        // removed temp tree.
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        savedCwd_ = cwd;
        ASSERT_EQ(::chdir((dir + "/project").c_str()), 0);
        // What the launcher hands the engine, in a fresh home. The model
        // catalogue lookup would only wait for a network that is not there.
        env = {"PATH=" + base::getEnv("PATH"),
               "HOME=" + dir + "/home",
               "TMPDIR=" + dir,
               "XDG_CONFIG_HOME=" + managed.configHome,
               "OPENCODE_CONFIG=" + managed.configFile,
               "NUVRA_LLM_API_KEY=test-key",
               "OPENCODE_DISABLE_MODELS_FETCH=1"};
    }
    void TearDown() override {
        if (!savedCwd_.empty()) (void)::chdir(savedCwd_.c_str());
        TempDirTest::TearDown();
    }

    // The program name is put in front of args as argv[0], so args[1] is the subcommand named in
    // the timeout message. A start failure fails the test and returns a value-initialised result,
    // and callers then check its status.
    base::proc::RunResult engine(std::vector<std::string> args) {
        args.insert(args.begin(), "opencode");
        base::proc::RunOptions opts;
        opts.env = env;
        // The full path to the unpacked binary is given, so no PATH lookup is needed.
        opts.searchPath = false;
        opts.capture = true;
        opts.timeout = 180s;
        auto r = base::proc::run(engineDir_ + "/opencode", args, opts);
        EXPECT_TRUE(r) << r.error().message();
        if (!r) return {};
        EXPECT_FALSE(r->timedOut) << args[1];
        return *r;
    }

    std::string data;
    embedded::Materialized managed;
    std::vector<std::string> env;
    // These are shared by every test of the suite and written only by SetUpTestSuite.
    static inline std::string engineDir_, skipReason_, setupError_;

private:
    std::string savedCwd_;
};

TEST_F(EngineConfigTest, TheEngineTakesTheProviderModelAndRules) {
    auto agents = engine({"agent", "list"});
    EXPECT_EQ(agents.status, 0) << agents.err;
    bool build = false;
    // The agent counts as listed when any output line starts with "build (". Once true, the ||
    // keeps it true.
    for (const auto& line : base::split(agents.out, '\n')) build = build || base::hasPrefix(line, "build (");
    EXPECT_TRUE(build) << agents.out;

    auto models = engine({"models"});
    EXPECT_EQ(models.status, 0) << models.err;
    // Exactly one model is listed, so the provider restriction took effect.
    EXPECT_EQ(base::trimSpace(models.out), "nuvra/nuvra-code");

    auto shown = engine({"debug", "config"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    // Passing no callback and false makes the parser return a discarded value instead of throwing.
    // The next assertion checks for that.
    auto config = nlohmann::json::parse(shown.out, nullptr, false);
    ASSERT_FALSE(config.is_discarded()) << shown.out;
    EXPECT_EQ(config["enabled_providers"], nlohmann::json::array({"nuvra"}));
    EXPECT_EQ(config["model"], "nuvra/nuvra-code");
    // The rules path is the absolute file inside the data directory, so the template placeholder
    // was replaced.
    EXPECT_EQ(config["instructions"], nlohmann::json::array({data + "/runtime/NUVRA.md"}));
    EXPECT_EQ(config["share"], "disabled");
    EXPECT_EQ(config["autoupdate"], false);
    const auto& options = config["provider"]["nuvra"]["options"];
    EXPECT_EQ(options["baseURL"], std::string(settings::gatewayURL()));
    EXPECT_EQ(options["apiKey"], "test-key");  // the engine substituted {env:NUVRA_LLM_API_KEY}
}

// The terminal UI only draws once its terminal answers the cursor-position and
// device-attribute queries; the nuvra dark background (#12161A) then shows that
// the theme file and its selection were both taken.
TEST_F(EngineConfigTest, TheTerminalUIDrawsWithTheNuvraTheme) {
    // execve passes only this list, so the test adds the terminal variables to its own copy. envp
    // points into envStore's strings, which must live until execve.
    std::vector<std::string> envStore = env;
    envStore.push_back("TERM=xterm-256color");
    envStore.push_back("COLORTERM=truecolor");
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = engineDir_ + "/opencode";
    const std::string project = dir + "/project";

    struct winsize ws {};
    ws.ws_row = 40;
    ws.ws_col = 120;
    int master = -1;
    // forkpty gives the child the pty as its controlling terminal, with a 40 by 120 window. The
    // parent keeps the master end.
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char* argv[] = {const_cast<char*>("opencode"), const_cast<char*>(project.c_str()), nullptr};
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }

    // The truecolor background escape sequence for the dark background named above.
    const std::string background = "\x1b[48;2;18;22;26m";
    // Each pair is a query the engine writes and the canned reply the test sends back.
    const std::pair<std::string, std::string> answers[] = {{"\x1b[6n", "\x1b[1;1R"}, {"\x1b[c", "\x1b[?1;2c"}};
    // answered[i] counts the replies already sent for query i, so each occurrence gets exactly one
    // reply.
    size_t answered[2] = {0, 0};
    std::string screen;
    auto deadline = std::chrono::steady_clock::now() + 120s;
    bool drawn = false;
    while (!drawn && std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{master, POLLIN, 0};
        // The 200 ms poll lets the loop recheck the deadline even while the engine is silent.
        if (::poll(&pfd, 1, 200) <= 0) continue;
        char buf[65536];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;  // the engine ended
        screen.append(buf, static_cast<size_t>(n));
        // The whole accumulated output is rescanned, so a query split across two reads is still
        // found. For example, with three cursor queries seen and two answered, one more reply is
        // written.
        for (size_t i = 0; i < 2; ++i) {
            size_t asked = 0;
            for (size_t at = screen.find(answers[i].first); at != std::string::npos;
                 at = screen.find(answers[i].first, at + 1))
                ++asked;
            for (; answered[i] < asked; ++answered[i])
                (void)!::write(master, answers[i].second.data(), answers[i].second.size());
        }
        drawn = screen.find(background) != std::string::npos;
    }
    // forkpty made the engine a session leader: its group holds whatever it started.
    ::kill(-pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    EXPECT_TRUE(drawn) << "no nuvra background in " << screen.size() << " bytes of screen output";
    // The engine's crash message must not appear anywhere in the captured screen.
    EXPECT_EQ(screen.find("opencode crashed"), std::string::npos);
}

}  // namespace
