#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "auth/style.hpp"

namespace auth {

inline constexpr std::chrono::milliseconds kSpinnerPeriod{110};

// On a terminal, animates "\r  <frame> <message> " on its own thread, the first
// frame one period after the start; the returned stop operation erases the
// line ("\r\033[K") and returns only once that is written, so the caller may
// write again at once. Elsewhere, writes "  <message>\n" once and stop does
// nothing. Call stop exactly once.
std::function<void()> startSpinner(std::FILE* w, const style& s, const std::string& message,
                                   std::chrono::milliseconds period = kSpinnerPeriod);

}  // namespace auth
