#pragma once

#include <optional>
#include <string>
#include <vector>

namespace base {

// The value, or "" when unset.
std::string getEnv(const char* name);
std::optional<std::string> lookupEnv(const char* name);
void setEnv(const char* name, const std::string& value);
// The process environment as NAME=value entries, in its order.
std::vector<std::string> environ();

}  // namespace base
