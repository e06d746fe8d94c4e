#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>

#include "base/exec_path.hpp"

namespace base {

// The path dyld recorded from exec, as given (relative when started so).
std::string launchPath() {
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    if (size == 0) return "";
    std::vector<char> buf(size + 1, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) != 0) return "";
    return std::string(buf.data());
}

}  // namespace base
