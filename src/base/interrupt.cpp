/*
 * Turns SIGINT into a cancellation through a pipe: the handler only writes one byte, and a watcher
 * thread reading the other end cancels the scope's source, which a signal handler could not do
 * itself. The destructor restores the previous handler, then writes a done byte so the watcher
 * returns, and joins it.
 */
#include "base/interrupt.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace base {

namespace {

constexpr char kInterrupted = 'i';
constexpr char kDone = 'd';

// Written by the handler, so it must be usable without locks.
std::atomic<int> gNotifyFd{-1};
struct sigaction gPrevious;

// errno is saved and restored because the interrupted code may be about to read it.
void onInterrupt(int) {
    int saved = errno;
    int fd = gNotifyFd.load();
    if (fd >= 0) {
        char c = kInterrupted;
        (void)!::write(fd, &c, 1);
    }
    errno = saved;
}

}  // namespace

InterruptScope::InterruptScope(const Context& parent) {
    CancelSource source = source_;
    parentSub_ = parent.onCancel([source]() mutable { source.cancel(); });
    // Without a pipe, SIGINT keeps its previous handling and only the parent can cancel.
    if (::pipe(pipe_) != 0) return;
    for (int fd : pipe_) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    gNotifyFd.store(pipe_[1]);
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &gPrevious);
    installed_ = true;
    int readFd = pipe_[0];
    watcher_ = std::thread([readFd, source]() mutable {
        for (;;) {
            char c;
            ssize_t n = ::read(readFd, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == kDone) return;
            source.cancel();
        }
    });
}

InterruptScope::~InterruptScope() {
    if (installed_) {
        ::sigaction(SIGINT, &gPrevious, nullptr);
        gNotifyFd.store(-1);
        char c = kDone;
        (void)!::write(pipe_[1], &c, 1);
        watcher_.join();
    }
    for (int fd : pipe_)
        if (fd >= 0) ::close(fd);
}

}  // namespace base
