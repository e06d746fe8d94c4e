#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

// The user's preferred surface: "gui", "tui", or "" for no preference (auto).
namespace cli {

// <data>/config/.surface
base::Result<std::string> surfacePath();
// "gui", "tui" or ""; an unreadable or malformed file means no preference.
std::string preferredSurface();
bool prefersTUI();
// The file's content: "gui" or "tui" in any case with white space around, else "".
std::string parseSurface(std::string_view content);
// "gui" or "tui" writes the file; "" removes it (a missing file counts as removed).
base::Status setSurface(const std::string& value);

}  // namespace cli
