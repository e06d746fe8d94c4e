/*
 * Makes a recorded launch path absolute by joining a relative path to the current directory, then
 * cleans the result.
 */
#include "base/exec_path.hpp"

#include <unistd.h>

#include <climits>

#include "base/fs.hpp"

namespace base {

std::string absoluteFromWorkingDir(std::string_view path) {
    if (path.empty()) return "";
    if (path.front() == '/') return cleanPath(path);
    char cwd[PATH_MAX];
    // A relative path gives "" when getcwd fails, for instance when the working directory no
    // longer exists.
    if (!::getcwd(cwd, sizeof cwd)) return "";
    return joinPath({cwd, path});
}

std::string executablePath() { return absoluteFromWorkingDir(launchPath()); }

}  // namespace base
