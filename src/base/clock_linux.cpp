#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "base/time.hpp"

namespace base {

// The system call rather than the vDSO: the vDSO's clock reads two data pages
// of its own, and a launch that reads the clock once pays a page fault for
// each, far more than the call costs.
Time now() {
    timespec ts{};
    if (::syscall(SYS_clock_gettime, CLOCK_REALTIME, &ts) != 0)
        return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    return Time{std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec}};
}

}  // namespace base
