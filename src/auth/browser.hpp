#pragma once

#include <string>

namespace auth {

// Starts the system's opener with `link` as its one argument (no shell, stdio
// on the null device) and returns at once: true when it started. Its exit
// status is collected on a detached thread and ignored.
bool openBrowser(const std::string& link);

}  // namespace auth
