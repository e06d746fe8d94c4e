#pragma once

#include <cstdio>
#include <string>

#include "base/error.hpp"
#include "base/options.hpp"

namespace cli {

// True when `key` was given on the command line, even with an empty value.
bool isKeyFlagSet(const base::OptionSet& options);

// Asks for the gateway key on standard error and reads it from standard input:
// without echo on a terminal, else up to the first newline. Blanks around the
// key go; input that ends before any character gives "EOF".
base::Result<std::string> promptKey();
base::Result<std::string> promptKey(int in, std::FILE* prompt);

// Writes the managed engine configuration into the data directory.
base::Status materializeConfig();

}  // namespace cli
