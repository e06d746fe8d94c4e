#pragma once

#include <optional>
#include <string>
#include <string_view>

// Where OpenWork's application bundles may sit; shared by finding and removing.
namespace gui {

inline constexpr std::string_view kBundleName = "OpenWork.app";

// The executable inside a bundle.
std::string bundleExecutable(const std::string& bundle);
// The system-wide applications folder, or nothing when a home-relative
// setting meets an unknown home directory.
std::optional<std::string> systemApplications();
// ~/Applications, or nothing when the home directory is unknown.
std::optional<std::string> userApplications();

}  // namespace gui
