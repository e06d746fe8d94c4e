#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace cli {

// Routes the arguments (program name excluded) through the command table and
// ends the process through exitOn, or through a handler that ends it itself.
void dispatch(const std::vector<std::string>& args);

// No error: returns, and the process ends with status 0 when the entry
// returns. An error: "nuvra-agent: <message>" on standard error, status 1.
void exitOn(const base::Status& result);

}  // namespace cli
