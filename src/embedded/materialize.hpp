#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "embedded/embedded.hpp"

namespace embedded {

// Writes the payload file at `payloadPath` to `dest` (0644), creating the
// missing directories on the way (0755).
base::Status copyEmbed(std::string_view payloadPath, const std::string& dest);

// Materialize with the adoption warning written to `warnings`.
base::Result<Materialized> materialize(const std::string& dataDir, std::FILE* warnings);

}  // namespace embedded
