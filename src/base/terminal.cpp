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

// The handler needs the saved settings; only one hidden read runs at a time.
int gEchoFd = -1;
termios gSaved{};
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gPrevious[std::size(kSignals)];

void restoreAndRedeliver(int sig) {
    ::tcsetattr(gEchoFd, TCSAFLUSH, &gSaved);
    for (size_t i = 0; i < std::size(kSignals); ++i)
        if (kSignals[i] == sig) ::sigaction(sig, &gPrevious[i], nullptr);
    ::raise(sig);
}

// Echo off for its lifetime; a fatal signal meanwhile puts the echo back first.
class EchoOff {
public:
    explicit EchoOff(int fd) {
        if (::tcgetattr(fd, &gSaved) != 0) return;
        gEchoFd = fd;
        struct sigaction sa {};
        sa.sa_handler = restoreAndRedeliver;
        sigemptyset(&sa.sa_mask);
        for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &sa, &gPrevious[i]);
        termios quiet = gSaved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ICANON | ISIG;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
        active_ = true;
    }
    ~EchoOff() {
        if (!active_) return;
        ::tcsetattr(gEchoFd, TCSAFLUSH, &gSaved);
        for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &gPrevious[i], nullptr);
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
