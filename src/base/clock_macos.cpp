/*
 * Wall-clock time from the standard system clock, in nanoseconds.
 */
#include "base/time.hpp"

namespace base {

Time now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

}  // namespace base
