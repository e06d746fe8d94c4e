#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/time.hpp"

namespace opencode {

// The engine version to run: NUVRA_AGENT_OPENCODE_VERSION when set; the latest
// release (looked up at most once a day) when NUVRA_AGENT_OPENCODE_TRACK_LATEST
// is set; else the pinned one. Warnings go to `warnings`. Fails only when the
// data directory is needed and unknown.
base::Result<std::string> ResolveVersion(std::FILE* warnings);

// <data>/opencode/latest.json
base::Result<std::string> markerPath();
// The latest release's tag without its leading "v".
base::Result<std::string> fetchLatestVersion();
// The same from the body of a 200 answer.
base::Result<std::string> parseLatestRelease(std::string_view body);

// <data>/opencode/latest.json as read; malformed content leaves fields empty.
struct versionMarker {
    std::string version;
    std::optional<base::Time> checkedAt;
};
versionMarker decodeMarker(std::string_view text);

}  // namespace opencode
