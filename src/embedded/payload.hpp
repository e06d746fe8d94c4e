#pragma once

#include <span>
#include <string_view>

#include "base/error.hpp"

namespace embedded {

// One file of the payload, addressed by its path inside the tree
// ("payload/opencode.json").
struct PayloadFile {
    std::string_view path;
    std::string_view bytes;
};

// Defined by the payload translation unit that CMake generates for each build
// variant (src/embedded/payload.cmake).
std::span<const PayloadFile> payloadFiles();

// The bytes at a payload path; "open <path>: file does not exist" for a path
// that the payload does not hold.
base::Result<std::string_view> readPayload(std::string_view path);

}  // namespace embedded
