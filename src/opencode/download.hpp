#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/error.hpp"
#include "opencode/temp_file.hpp"

// Engine releases fetched from the GitHub download origin.
namespace opencode {

// The release asset of this platform and processor, such as
// "opencode-darwin-x64.zip" or "opencode-linux-x64.tar.gz".
base::Result<std::string> assetName();

// Fetches `url` (600-second limit) into a temporary file without a name in
// TMPDIR (see createTemp) and returns it open. When `progress` is a terminal,
// a line under the cursor shows how far the download got and is erased at the end.
base::Result<TempFile> download(const std::string& url, std::FILE* progress = nullptr);

// The text of that line, such as "12.5 MB / 48.4 MB  6.2 MB/s"; `total` < 0
// when unknown.
std::string progressText(int64_t received, int64_t total, double seconds);

}  // namespace opencode
