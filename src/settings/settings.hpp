#pragma once

#include <string_view>

// Values fixed when the launcher is built (CMake cache variables NUVRA_*).
namespace settings {

std::string_view version();
std::string_view engineVersion();
// Origin shared by the release server and the key service; no trailing slash.
std::string_view serviceURL();
std::string_view issuerURL();
// Ends in "/v1".
std::string_view gatewayURL();
std::string_view githubAPIURL();
std::string_view githubDownloadURL();
// Empty when the build carries no release key: updates are then refused.
std::string_view releasePubkey();
std::string_view clientID();
// The system-wide applications folder. A value starting with "~/" is taken from
// the home directory (test builds keep it inside their sandbox).
std::string_view applicationsDir();

}  // namespace settings
