/*
 * Builds the engine's argument vector (its path, then the caller's arguments) and replaces the
 * process image with it, so control comes back only as an error.
 */
#include "opencode/run.hpp"

#include <cstdio>

#include "base/proc.hpp"

namespace opencode {

base::Status Run(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(path);
    argv.insert(argv.end(), args.begin(), args.end());
    // Buffered output would vanish with the process image.
    std::fflush(nullptr);
    return base::fail(base::wrap("exec " + path, base::proc::execReplace(path, argv, env)));
}

}  // namespace opencode
