// The browser decision, the key prompt, the interrupt scope and the session gate.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "auth/credentials.hpp"
#include "auth/session.hpp"
#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/options.hpp"
#include "base/terminal.hpp"
#include "cli/commands.hpp"
#include "cli/login.hpp"
#include "cli/session_gate.hpp"
#include "cli/surface.hpp"
#include "unit/auth/fake_provider.hpp"
#include "unit/auth/pty.hpp"
#include "unit/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using Reply = LoopbackHttp::Reply;

// Clears the variables that steer browser opening, the sign-in gate and the key, so each test
// starts with none of them set.
class LoginTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        for (const char* v : {"NUVRA_AGENT_OPEN_BROWSER", "SSH_CONNECTION", "SSH_TTY", "NUVRA_AGENT_SKIP_AUTH",
                              "NUVRA_LLM_API_KEY"})
            unsetEnv(v);
    }
};

TEST_F(LoginTest, BrowserDecision) {
    struct Case {
        std::optional<std::string> open;  // NUVRA_AGENT_OPEN_BROWSER
        std::string surface;
        std::string sshConnection, sshTTY;
        bool want;
    } cases[] = {
        {std::nullopt, "", "", "", true},
        {std::nullopt, "tui", "", "", false},
        {std::nullopt, "gui", "", "", true},
        {std::nullopt, "", "10.0.0.1 5 10.0.0.2 22", "", false},
        {std::nullopt, "", "", "/dev/pts/3", false},
        {" OFF ", "", "", "", false},
        {"0", "", "", "", false},
        {"No", "", "", "", false},
        {"false", "", "", "", false},
        {"yes", "", "10.0.0.1 5 10.0.0.2 22", "/dev/pts/3", true},
        {"", "tui", "", "", true},
        {"1", "tui", "", "", true},
        {"maybe", "", "", "", true},
    };
    // Every input is set or unset in each case because the cases share one process environment. An
    // explicit setting wins over the surface and SSH: it is trimmed and compared without regard to
    // case, the off words turn opening off, and any other value, even empty or unknown, turns it
    // on. When unset, the tui surface or a non-empty SSH variable turns opening off.
    for (const auto& c : cases) {
        if (c.open) setEnv("NUVRA_AGENT_OPEN_BROWSER", *c.open);
        else unsetEnv("NUVRA_AGENT_OPEN_BROWSER");
        setEnv("SSH_CONNECTION", c.sshConnection);
        setEnv("SSH_TTY", c.sshTTY);
        // The surface is process-wide state and is reset in each case; an empty name acts as no
        // surface.
        ASSERT_TRUE(cli::setSurface(c.surface));
        EXPECT_EQ(cli::shouldOpenBrowser(), c.want)
            << (c.open ? "\"" + *c.open + "\"" : "unset") << " surface=" << c.surface << " ssh=" << c.sshConnection
            << "/" << c.sshTTY;
    }
}

TEST_F(LoginTest, KeyFlagIsSetEvenWhenEmpty) {
    struct Case {
        std::vector<std::string> args;
        bool set;
    } cases[] = {
        {{"--key="}, true}, {{"-key", ""}, true}, {{"--key", "k"}, true}, {{}, false}, {{"word", "--key", "k"}, false},
    };
    for (const auto& c : cases) {
        base::OptionSet options("login");
        options.text("key", "", "help");
        std::string diag;
        ASSERT_EQ(options.parse(c.args, diag), base::OptionSet::Outcome::Ok);
        // isKeyFlagSet goes by whether key appeared, not by its value, so an empty key counts.
        // After a leading word, key is never parsed.
        EXPECT_EQ(cli::isKeyFlagSet(options), c.set) << c.args.size();
    }
}

// Feeds `input` to promptKey through a pipe; the prompt goes to a file.
std::pair<base::Result<std::string>, std::string> promptOnPipe(const std::string& input) {
    // All input is written and the write end closed before reading, so promptKey reaches end of
    // file right after the data.
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    (void)!::write(fds[1], input.data(), input.size());
    ::close(fds[1]);
    // A temporary file lets the prompt that promptKey writes be read back afterwards.
    std::FILE* prompt = std::tmpfile();
    auto key = cli::promptKey(fds[0], prompt);
    ::close(fds[0]);
    std::rewind(prompt);
    // Zero-filled and one byte short, so at most 255 bytes of prompt are read back.
    char buf[256] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, prompt);
    std::fclose(prompt);
    return {key, std::string(buf, n)};
}

TEST_F(LoginTest, PromptOnAPipeReadsTheFirstLine) {
    struct Case {
        std::string input;
        std::string key;  // or the error's message
        bool ok;
    } cases[] = {
        {"  sk-1  \nsecond line\n", "sk-1", true},
        {"sk-last-line-without-newline", "sk-last-line-without-newline", true},
        {"\t \n", "", true},
        {"", "EOF", false},
    };
    // On a pipe the key is the first line, trimmed. A last line with no newline still counts, and
    // a blank line gives an empty key rather than an error. Empty input fails with EOF. The prompt
    // has no trailing newline.
    for (const auto& c : cases) {
        auto [key, prompt] = promptOnPipe(c.input);
        EXPECT_EQ(prompt, "Nuvra LLM gateway API key: ");
        if (c.ok) {
            ASSERT_TRUE(key) << c.input;
            EXPECT_EQ(*key, c.key);
        } else {
            ASSERT_FALSE(key) << c.input;
            EXPECT_EQ(key.error().message(), c.key);
        }
    }
}

// promptKey reads the pty's slave side on a thread while the test plays the user on the master
// side.
TEST_F(LoginTest, PromptOnATerminalHidesTheKeyAndRestoresTheEcho) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::FILE* prompt = std::tmpfile();
    base::Result<std::string> key = base::fail("not run");
    std::thread reader([&] { key = cli::promptKey(slave, prompt); });
    // Type only once the echo is off, as a user would after seeing the prompt.
    termios t{};
    // Waits up to about one second (200 times 5ms) for promptKey to turn echo off.
    for (int i = 0; i < 200; ++i) {
        ::tcgetattr(slave, &t);
        if (!(t.c_lflag & ECHO)) break;
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(t.c_lflag & ECHO);
    const std::string typed = " sk-secret \n";
    ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    reader.join();
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(*key, "sk-secret");
    ::tcgetattr(slave, &t);
    // Echo is back on once the read finishes.
    EXPECT_TRUE(t.c_lflag & ECHO);
    // Nothing typed came back on the terminal.
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buf[256];
    ssize_t n = ::read(master, buf, sizeof buf);
    // A read of 0 or -1 means nothing typed was echoed back.
    EXPECT_LE(n, 0) << std::string(buf, n > 0 ? n : 0);
    std::rewind(prompt);
    char p[64] = {};
    // On a terminal a newline follows the prompt once the hidden line has been read, unlike on a
    // pipe.
    EXPECT_EQ(std::string(p, std::fread(p, 1, sizeof p - 1, prompt)), "Nuvra LLM gateway API key: \n");
    std::fclose(prompt);
    ::close(master);
    ::close(slave);
}

// Reads the ECHO bit of the local modes; a failed tcgetattr leaves the zeroed struct, which reads
// as off.
bool echoOn(int fd) {
    termios t{};
    ::tcgetattr(fd, &t);
    return (t.c_lflag & ECHO) != 0;
}

// Polls for up to about two seconds (400 times 5ms) until the echo state matches.
bool echoBecomes(int fd, bool on) {
    for (int i = 0; i < 400; ++i) {
        if (echoOn(fd) == on) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// The hidden read runs in a child with a process group of its own, so that a
// stop signal really stops it, as it would a job in a shell.
TEST_F(LoginTest, EveryWayOutOfTheHiddenPromptGivesTheEchoBack) {
    // Each signal gets a fresh pty, result pipe and child process.
    for (int sig : {SIGTSTP, SIGQUIT, SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        int master = -1, slave = -1, result[2];
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(::pipe(result), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setpgid(0, 0);
            // No core file is written when SIGQUIT ends the child.
            rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            // Default dispositions, so each signal acts on the child as it would on a plain job
            // rather than as the test runner set it.
            for (int s : {SIGTSTP, SIGCONT, SIGQUIT, SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
            // The child reports the line it read, or the error text, back through the pipe.
            auto line = base::terminal::readLineNoEcho(slave);
            std::string got = line ? *line : "error: " + line.error().message();
            (void)!::write(result[1], got.data(), got.size());
            ::_exit(0);
        }
        ::close(result[1]);
        // The signal is sent only once the read has turned echo off.
        ASSERT_TRUE(echoBecomes(slave, false));
        ASSERT_EQ(::kill(pid, sig), 0);
        int status = 0;
        // SIGTSTP stops the child instead of ending it. Echo must be on while it is stopped and
        // off again after SIGCONT, and a line typed afterwards must still be read.
        if (sig == SIGTSTP) {
            ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
            ASSERT_TRUE(WIFSTOPPED(status));
            EXPECT_TRUE(echoOn(slave)) << "stopped with the echo off";
            ASSERT_EQ(::kill(pid, SIGCONT), 0);
            EXPECT_TRUE(echoBecomes(slave, false)) << "continued with the echo on";
            ASSERT_EQ(::write(master, "sk-typed\n", 9), 9);
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            // Zero-filled, and the read count is clamped at 0, so a failed read compares as an
            // empty string.
            char buf[64] = {};
            EXPECT_EQ(std::string(buf, std::max<ssize_t>(0, ::read(result[0], buf, sizeof buf))), "sk-typed");
        } else {
            // Every other signal must end the child by that same signal, so any terminal restore
            // happened on the way out.
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), sig);
        }
        // Echo must be on at the end on every path.
        EXPECT_TRUE(echoOn(slave));
        for (int fd : {master, slave, result[0]}) ::close(fd);
    }
}

// Counts calls to the handler installed before the scope, to show when SIGINT reaches it.
int gPreviousHandlerCalls = 0;

// While an InterruptScope is alive, SIGINT cancels its context instead of ending the process. Once
// the scope ends, SIGINT goes to the earlier handler again. The scope's context is also cancelled
// when its parent is.
TEST_F(LoginTest, InterruptCancelsInsteadOfEndingAndTheOldHandlingReturns) {
    // A handler of the test's own, so a raised SIGINT can never end the test process.
    struct sigaction mine {}, saved{};
    mine.sa_handler = [](int) { ++gPreviousHandlerCalls; };
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(::sigaction(SIGINT, &mine, &saved), 0);
    {
        base::CancelSource parent;
        base::InterruptScope scope(parent.context());
        base::Context ctx = scope.context();
        EXPECT_FALSE(ctx.cancelled());
        ::raise(SIGINT);
        // The wait ends at once when the interrupt arrives.
        EXPECT_FALSE(ctx.sleepFor(5s));
        EXPECT_TRUE(ctx.cancelled());
        // The earlier handler was not called while the scope was active.
        EXPECT_EQ(gPreviousHandlerCalls, 0);
    }
    ::raise(SIGINT);
    // With the scope gone, the same signal reaches the earlier handler.
    EXPECT_EQ(gPreviousHandlerCalls, 1);
    {
        base::CancelSource parent;
        base::InterruptScope scope(parent.context());
        // Cancelling the parent propagates to the scope's context.
        parent.cancel();
        EXPECT_TRUE(scope.context().cancelled());
    }
    ::sigaction(SIGINT, &saved, nullptr);
}

// A key holding CR or LF is refused before anything is printed or written.
TEST_F(LoginTest, AKeyThatWouldSplitAHeaderIsNotStored) {
    testing::internal::CaptureStdout();
    auto st = cli::cmdLogin({"--key", "sk-1\r\nX-Injected: 1"});
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "the key holds a control character");
    EXPECT_EQ(out, "");
    // Not even a credentials file is created.
    EXPECT_FALSE(base::exists(*auth::CredentialsPath()));
}

TEST_F(LoginTest, LogoutAlsoRemovesWhatAnInterruptedWriteLeftBehind) {
    ASSERT_TRUE(auth::Save("sk-current"));
    ASSERT_TRUE(auth::SaveSession("dev@nuvra.example"));
    const std::string config = base::dirName(*auth::CredentialsPath());
    // Leftovers from interrupted writes: credentials.json or session.json followed by ".tmp-" and
    // digits.
    for (const char* name : {"credentials.json.tmp-123456789", "credentials.json.tmp-42", "session.json.tmp-7"})
        ASSERT_TRUE(base::writeFile(config + "/" + name, R"({"llm_api_key":"sk-left-behind"})", 0600));
    // Not ours: a name that only looks similar, and a user file.
    ASSERT_TRUE(base::writeFile(config + "/credentials.json.tmp-x", "", 0600));
    // tmp-x has no digits and notes.txt is unrelated, so logout must keep both.
    ASSERT_TRUE(base::writeFile(config + "/notes.txt", "", 0600));
    testing::internal::CaptureStdout();
    auto st = cli::cmdLogout();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(out, "Signed out \u2014 session and stored credentials removed.\n");
    // Only the two unrelated files remain. A failed listing becomes an empty list and fails the
    // comparison.
    EXPECT_EQ(base::listDir(config).value_or(std::vector<std::string>{}),
              (std::vector<std::string>{"credentials.json.tmp-x", "notes.txt"}));
}

// The provider and key service of a sign-in, and where the results land.
class GateTest : public LoginTest {
protected:
    // Browser opening is off and TZ is fixed to UTC, so the expiry shown in messages is
    // predictable.
    void SetUp() override {
        LoginTest::SetUp();
        setEnv("NUVRA_AGENT_OPEN_BROWSER", "0");
        setEnv("TZ", "UTC");
        ::tzset();
        idp = std::make_unique<Provider>("https://idp/device?user_code=WXYZ-1234");
        // The key service answers with keyReply only for the bearer token AT-secret; any other
        // authorization gets 401 "bad token".
        keys = std::make_unique<LoopbackHttp>([this](const LoopbackHttp::Request& r) {
            return r.header("authorization") == "Bearer AT-secret" ? keyReply : Reply{401, "bad token"};
        });
        // Sign-in reaches both fake services through these variables.
        setEnv("NUVRA_AGENT_AUTH_ISSUER", idp->http->url());
        setEnv("NUVRA_AGENT_BROKER_URL", keys->url());
    }
    // tzset runs after the base teardown so the zone is re-read from whatever TZ that teardown
    // leaves.
    void TearDown() override {
        LoginTest::TearDown();
        ::tzset();
    }
    // Returns the key the file resolver finds, or its error message in parentheses, so either
    // outcome compares as a string.
    std::string storedKey() {
        auto c = auth::FileResolver{}.Resolve();
        return c ? c->LLMAPIKey : "(" + c.error().message() + ")";
    }
    std::unique_ptr<Provider> idp;
    std::unique_ptr<LoopbackHttp> keys;
    // The default successful key reply; a test may replace it before signing in.
    Reply keyReply{200, R"({"llm_key":"gw-fresh"})"};
};

TEST_F(GateTest, EnvironmentOpensTheGateWithoutSigningIn) {
    for (const char* var : {"NUVRA_AGENT_SKIP_AUTH", "NUVRA_LLM_API_KEY"}) {
        // Any value of either variable, even 0, false or a blank, opens the gate.
        for (const char* value : {"0", "false", " "}) {
            setEnv(var, value);
            EXPECT_TRUE(cli::ensureSession()) << var << "=" << value;
            unsetEnv(var);
        }
    }
    // The gate opened without a single request to the provider.
    EXPECT_TRUE(idp->http->requests().empty());
}

// A valid saved session passes without contacting the provider.
TEST_F(GateTest, ValidSessionPassesAndAStoredKeyAloneDoesNot) {
    ASSERT_TRUE(auth::SaveSession("dev@nuvra.example"));
    EXPECT_TRUE(cli::ensureSession());
    EXPECT_TRUE(idp->http->requests().empty());

    // A stored key with no session still triggers sign-in, and that sign-in replaces the key.
    ASSERT_TRUE(auth::ClearSession());
    ASSERT_TRUE(auth::Save("gw-old"));
    // Captures stderr to keep the sign-in messages out of the test output.
    testing::internal::CaptureStderr();
    auto st = cli::ensureSession();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_FALSE(idp->http->requests().empty());
    EXPECT_EQ(storedKey(), "gw-fresh");
}

TEST_F(GateTest, ExpiredSessionSignsInAgainAndReplacesTheKey) {
    auto path = auth::sessionPath();
    ASSERT_TRUE(path);
    ASSERT_TRUE(base::mkdirAll(base::dirName(*path), 0700));
    // An expired session is written by hand, with timestamps far in the past.
    ASSERT_TRUE(base::writeFile(*path,
                                R"({"email":"old@nuvra.example","authenticated_at":"2020-01-01T00:00:00Z",)"
                                R"("expires_at":"2020-01-02T00:00:00Z"})",
                                0600));
    ASSERT_TRUE(auth::Save("gw-old"));
    testing::internal::CaptureStderr();
    auto st = cli::ensureSession();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(st) << st.error().message();

    auto session = auth::LoadSession();
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->Valid());
    EXPECT_EQ(session->Email, "dev@nuvra.example");
    // A fresh session lasts exactly 24 hours.
    EXPECT_EQ(session->ExpiresAt - session->AuthenticatedAt, std::chrono::hours(24));
    EXPECT_EQ(storedKey(), "gw-fresh");
    // The last two stderr lines are the waiting line and the signed-in line, which shows the
    // expiry at local-minute precision.
    EXPECT_TRUE(err.ends_with("  Waiting for you to sign in\u2026\nSigned in as dev@nuvra.example \u2014 valid until " +
                              base::formatLocalMinute(session->ExpiresAt) + "\n"))
        << err;
    // Neither the access token nor the new key may appear in stderr.
    EXPECT_EQ(err.find("AT-secret"), std::string::npos);
    EXPECT_EQ(err.find("gw-fresh"), std::string::npos);
}

TEST_F(GateTest, KeyServiceFailureKeepsTheSessionAndTheOldKey) {
    idp->idTokenPayload = R"({"sub":"no-mail"})";
    keyReply = Reply{503, "  down for maintenance\n"};
    ASSERT_TRUE(auth::Save("gw-old"));
    testing::internal::CaptureStderr();
    auto st = cli::doLogin(base::Context::background());
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(st);
    // The key service's status and trimmed body are reported under a message saying sign-in
    // succeeded.
    EXPECT_EQ(st.error().message(),
              "signed in, but could not get your gateway key: key service returned 503 Service Unavailable: down for "
              "maintenance");
    auto session = auth::LoadSession();
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->Valid());
    // The session is saved even so, with an empty email because the token held none. The old key
    // stays in place.
    EXPECT_EQ(session->Email, "");
    EXPECT_EQ(storedKey(), "gw-old");
    EXPECT_EQ(err.find("Signed in as"), std::string::npos);
}

TEST_F(GateTest, SignedInWithoutEmailIsYou) {
    idp->idTokenPayload = R"({"sub":"no-mail"})";
    testing::internal::CaptureStderr();
    auto st = cli::doLogin(base::Context::background());
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(st) << st.error().message();
    // With no email claim, the signed-in line names "you".
    EXPECT_NE(err.find("\nSigned in as you \u2014 valid until "), std::string::npos) << err;
}

TEST_F(GateTest, TheSignedInNameShowsControlCharactersAsEscapes) {
    idp->idTokenPayload = R"({"email":"dev\u001b]0;owned\u0007@nuvra.example"})";
    testing::internal::CaptureStderr();
    auto st = cli::doLogin(base::Context::background());
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(st) << st.error().message();
    // Control characters in the email claim are shown as \x escapes, so no raw escape byte reaches
    // the terminal.
    EXPECT_NE(err.find("\nSigned in as dev\\x1b]0;owned\\x07@nuvra.example \u2014 valid until "), std::string::npos)
        << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
}

TEST_F(GateTest, CancelledSignInSavesNothing) {
    base::CancelSource cancel;
    cancel.cancel();
    testing::internal::CaptureStderr();
    auto st = cli::doLogin(cancel.context());
    (void)testing::internal::GetCapturedStderr();
    ASSERT_FALSE(st);
    // An already cancelled context fails on the first request to the sign-in service.
    EXPECT_TRUE(st.error().message().starts_with("could not start sign-in (reach the sign-in service: "))
        << st.error().message();
    auto session = auth::LoadSession();
    ASSERT_TRUE(session);
    // LoadSession succeeds but finds no valid session, and no key file was written.
    EXPECT_FALSE(session->Valid());
    EXPECT_EQ(storedKey(), "(no credentials found \u2014 run `nuvra-agent login`)");
}

}  // namespace
