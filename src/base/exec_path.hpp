#pragma once

#include <string>
#include <string_view>

namespace base {

// The path by which the running program was started, as the system recorded
// it at exec time (never argv[0]: a program found through PATH has a bare name
// there), made absolute against the working directory. Symbolic links are not
// resolved. "" when the system does not say.
std::string executablePath();

// The path as the system recorded it, possibly relative; "" when unknown.
std::string launchPath();

// `path` joined to the working directory when it is relative, and cleaned;
// "" stays "" and so does a relative path when the working directory is unknown.
std::string absoluteFromWorkingDir(std::string_view path);

}  // namespace base
