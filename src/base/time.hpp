#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Instants in UTC with nanosecond resolution. `Time{}` (the epoch) is the zero
// time; a parsed time beyond the representable years is clamped to min or max.
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

Time now();

// RFC 3339 in UTC with "Z"; the fraction keeps at most nine digits, loses its
// trailing zeros, and disappears with its point when zero.
std::string formatRFC3339Nano(Time t);
// The same without any fraction ("2026-12-15T04:44:52Z").
std::string formatRFC3339(Time t);
// Any RFC 3339 time ("Z" or a numeric offset, optional fraction).
std::optional<Time> parseRFC3339(std::string_view s);
// "YYYY-MM-DD HH:MM" in the local time zone.
std::string formatLocalMinute(Time t);

}  // namespace base
