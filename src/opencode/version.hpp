#pragma once

#include <cstdio>
#include <string>

#include "base/error.hpp"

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

}  // namespace opencode
