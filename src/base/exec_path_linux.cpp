#include <sys/auxv.h>

#include "base/exec_path.hpp"

namespace base {

// The file name the kernel was handed by execve, kept on the initial stack.
std::string launchPath() {
    auto name = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    return name ? std::string(name) : std::string();
}

}  // namespace base
