/*
 * Installs one handler for SIGINT, SIGTERM and SIGHUP that unlinks a path copied into a fixed
 * buffer, restores the previous handling of the signal and raises it again. The constructor copies
 * the path and installs the handler; the destructor puts back the previous handlers and disarms.
 * The buffer, flags and saved actions are globals shared with the handler.
 */
#include "base/signal_cleanup.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iterator>

namespace base {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Filled before the handler is installed: the handler itself may not allocate.
char gPath[4096];
std::atomic<bool> gArmed{false};
struct sigaction gPrevious[std::size(kSignals)];
bool gInstalled[std::size(kSignals)];

void removeAndRedeliver(int sig) {
    if (gArmed.load()) ::unlink(gPath);
    for (size_t i = 0; i < std::size(kSignals); ++i)
        if (kSignals[i] == sig) ::sigaction(sig, &gPrevious[i], nullptr);
    // Blocked until the handler returns, then handled as before the scope.
    ::raise(sig);
}

}  // namespace

RemoveOnSignal::RemoveOnSignal(const std::string& path) {
    // A path that does not fit with its terminating null leaves the scope inert: nothing is armed
    // or installed.
    if (path.size() >= sizeof gPath) return;
    std::memcpy(gPath, path.c_str(), path.size() + 1);
    gArmed.store(true);
    struct sigaction sa {};
    sa.sa_handler = removeAndRedeliver;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction current {};
        ::sigaction(kSignals[i], nullptr, &current);
        // A signal the process ignores is not taken over; gInstalled records which handlers the
        // destructor must put back.
        gInstalled[i] = current.sa_handler != SIG_IGN && ::sigaction(kSignals[i], &sa, &gPrevious[i]) == 0;
    }
}

RemoveOnSignal::~RemoveOnSignal() {
    for (size_t i = 0; i < std::size(kSignals); ++i)
        if (gInstalled[i]) ::sigaction(kSignals[i], &gPrevious[i], nullptr);
    for (bool& installed : gInstalled) installed = false;
    gArmed.store(false);
}

}  // namespace base
