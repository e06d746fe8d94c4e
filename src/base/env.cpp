/*
 * Thin wrappers over the process environment: reads through getenv, writes through setenv, which
 * always overwrites, and a snapshot of environ copied into strings.
 */
#include "base/env.hpp"

#include <cstdlib>

extern char** environ;

namespace base {

std::string getEnv(const char* name) {
    const char* v = std::getenv(name);
    // Unset and set-to-empty both give ""; lookupEnv tells them apart.
    return v ? v : "";
}

std::optional<std::string> lookupEnv(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

void setEnv(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

std::vector<std::string> environ() {
    std::vector<std::string> out;
    for (char** e = ::environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

}  // namespace base
