#pragma once

#include <chrono>
#include <string>

#include "base/error.hpp"

namespace auth {

inline constexpr std::chrono::milliseconds kGatewayTimeout{10000};

// Asks the gateway to list its models with `key`: 200 accepts the key, 401 and
// 403 reject it, anything else is a gateway failure. Only the status is read.
base::Status checkGateway(const std::string& key, std::chrono::milliseconds timeout = kGatewayTimeout);

}  // namespace auth
