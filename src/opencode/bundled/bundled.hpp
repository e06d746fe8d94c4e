#pragma once

#include <span>
#include <string_view>

// The engine release carried inside the launcher.
namespace bundled {

// The pinned engine version followed by a newline; users trim it.
std::string_view Version();
// The engine's release archive for this platform, as read-only bytes.
std::span<const unsigned char> Archive();

}  // namespace bundled
