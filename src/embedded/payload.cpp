/*
 * Finds payload bytes by exact path, scanning the generated file table in order.
 */
#include "embedded/payload.hpp"

#include <cerrno>

namespace embedded {

base::Result<std::string_view> readPayload(std::string_view path) {
    for (const auto& file : payloadFiles())
        if (file.path == path) return file.bytes;
    // The failure carries ENOENT beneath the open message.
    return base::fail(base::Error::wrapping(base::Error::sys("", ENOENT), "open " + std::string(path) + ": file does not exist"));
}

}  // namespace embedded
