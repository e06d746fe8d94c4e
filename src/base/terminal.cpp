#include "base/terminal.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <string_view>

namespace base::terminal {

const Error ErrEOF("EOF");

bool isTerminalFd(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

bool isTerminal(std::FILE* f) { return f && isTerminalFd(::fileno(f)); }

namespace {

// The handlers need the saved settings; only one hidden read runs at a time.
int gEchoFd = -1;
termios gSaved{};
termios gQuiet{};
// Signals that end the process: the echo comes back first.
constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Signals that stop it: the echo comes back for the stop and goes again when
// the process continues.
constexpr int kStopping[] = {SIGTSTP, SIGTTIN, SIGTTOU};
struct sigaction gPreviousEnding[std::size(kEnding)];
struct sigaction gPreviousStopping[std::size(kStopping)];
bool gStopHandled[std::size(kStopping)];

void restoreAndRedeliver(int sig) {
    ::tcsetattr(gEchoFd, TCSAFLUSH, &gSaved);
    for (size_t i = 0; i < std::size(kEnding); ++i)
        if (kEnding[i] == sig) ::sigaction(sig, &gPreviousEnding[i], nullptr);
    ::raise(sig);
}

void stopWithEcho(int sig) {
    int savedErrno = errno;
    ::tcsetattr(gEchoFd, TCSANOW, &gSaved);
    struct sigaction stop {}, mine{};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    ::sigaction(sig, &stop, &mine);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::raise(sig);
    // Delivered as soon as it is unblocked: the process stops here and goes on
    // from here when it is continued.
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::sigprocmask(SIG_BLOCK, &only, nullptr);
    ::sigaction(sig, &mine, nullptr);
    ::tcsetattr(gEchoFd, TCSANOW, &gQuiet);
    errno = savedErrno;
}

// Echo off for its lifetime; on every way out meanwhile (a signal that ends
// the process, or one that stops it) the echo comes back first.
class EchoOff {
public:
    explicit EchoOff(int fd) {
        if (::tcgetattr(fd, &gSaved) != 0) return;
        gEchoFd = fd;
        gQuiet = gSaved;
        gQuiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        gQuiet.c_lflag |= ICANON | ISIG;
        struct sigaction ending {};
        ending.sa_handler = restoreAndRedeliver;
        sigemptyset(&ending.sa_mask);
        for (size_t i = 0; i < std::size(kEnding); ++i) ::sigaction(kEnding[i], &ending, &gPreviousEnding[i]);
        // With the other stop signals blocked, the handler's own terminal calls
        // cannot stop the process a second time from the background.
        struct sigaction stopping {};
        stopping.sa_handler = stopWithEcho;
        sigemptyset(&stopping.sa_mask);
        for (int sig : kStopping) sigaddset(&stopping.sa_mask, sig);
        for (size_t i = 0; i < std::size(kStopping); ++i) {
            struct sigaction current {};
            ::sigaction(kStopping[i], nullptr, &current);
            // An ignored stop signal never stops the read: nothing to restore.
            gStopHandled[i] = current.sa_handler != SIG_IGN &&
                              ::sigaction(kStopping[i], &stopping, &gPreviousStopping[i]) == 0;
        }
        ::tcsetattr(fd, TCSAFLUSH, &gQuiet);
        active_ = true;
    }
    ~EchoOff() {
        if (!active_) return;
        ::tcsetattr(gEchoFd, TCSAFLUSH, &gSaved);
        for (size_t i = 0; i < std::size(kEnding); ++i) ::sigaction(kEnding[i], &gPreviousEnding[i], nullptr);
        for (size_t i = 0; i < std::size(kStopping); ++i)
            if (gStopHandled[i]) ::sigaction(kStopping[i], &gPreviousStopping[i], nullptr);
        gEchoFd = -1;
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool active_ = false;
};

}  // namespace

Result<std::string> readLineNoEcho(int fd) {
    EchoOff quiet(fd);
    std::string line;
    for (;;) {
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::sys("read", errno));
        }
        if (n == 0) {
            if (line.empty()) return fail(ErrEOF);
            break;
        }
        if (c == '\n') break;
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

Result<std::string> readLine(int fd) {
    std::string line;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (!line.empty()) return line;
            if (n == 0) return fail(ErrEOF);
            return fail(Error::sys("read", errno));
        }
        std::string_view got(buf, static_cast<size_t>(n));
        if (auto nl = got.find('\n'); nl != std::string_view::npos) {
            line.append(got.substr(0, nl + 1));
            return line;
        }
        line.append(got);
    }
}

}  // namespace base::terminal
