#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/error.hpp"

namespace selfupdate {

// One SHA-256 computation by the platform's implementation (chosen in CMake):
// the processor's SHA instructions where the system library uses them.
class Sha256 {
public:
    static base::Result<std::unique_ptr<Sha256>> create();
    virtual ~Sha256() = default;
    virtual base::Status update(const void* data, size_t size) = 0;
    virtual base::Result<std::array<uint8_t, 32>> finish() = 0;
};

}  // namespace selfupdate
