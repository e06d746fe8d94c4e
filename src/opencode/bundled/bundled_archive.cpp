/*
 * Exposes the engine archive, linked into the binary from assembly, as a read-only span over those
 * bytes without copying them.
 */
#include <cstdint>

#include "opencode/bundled/bundled.hpp"

// Defined by archive_data.S.
extern "C" {
extern const unsigned char nuvra_engine_archive[];
extern const uint64_t nuvra_engine_archive_size;
}

namespace bundled {

std::span<const unsigned char> Archive() { return {nuvra_engine_archive, nuvra_engine_archive_size}; }

}  // namespace bundled
