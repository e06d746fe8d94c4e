#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

// A pseudo-terminal for code that behaves differently on a terminal: `writer`
// is its terminal end as a stream, `drain` collects what reached the other end.
// Raw mode, so the bytes arrive exactly as written.
class Pty {
public:
    Pty() {
        int slave = -1;
        if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
        writer = ::fdopen(slave, "w");
    }
    ~Pty() {
        if (writer) std::fclose(writer);
        if (master_ >= 0) ::close(master_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Everything written so far, waiting `settle` for stragglers.
    std::string drain(std::chrono::milliseconds settle = std::chrono::milliseconds(50)) {
        std::string out;
        char buf[4096];
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(settle.count())) <= 0) return out;
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) return out;
            out.append(buf, static_cast<size_t>(n));
        }
    }
    int master() const { return master_; }

    std::FILE* writer = nullptr;

private:
    int master_ = -1;
};
