#pragma once

#include <string>
#include <string_view>

namespace auth {

// An absolute http or https link with a host and no control characters: the
// only kind handed to the opener. Anything else (a "file:" link, a text that
// starts with "-" and would pass for an option) is shown but not opened.
bool openableLink(std::string_view link);

// Starts the system's opener with `link` as its one argument (no shell, stdio
// on the null device, the launcher's environment without the gateway key) and
// returns at once: true when it started. Its exit status is collected on a
// detached thread and ignored. A link that is not openable gives false.
bool openBrowser(const std::string& link);

}  // namespace auth
