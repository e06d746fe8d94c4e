#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

// Putting a verified release package in place.
namespace selfupdate {

// A new directory "<TMPDIR or /tmp>/nuvra-agent-update-<random>", owner-only.
base::Result<std::string> MakeUpdateDir();

// The release package of this platform and processor, such as
// "nuvra-agent-linux-x64.tar.gz" or "nuvra-agent-macos-x64.pkg".
std::string PackageName();

// Replaces the regular file `target` with the entry "nuvra-agent" at the root
// of the gzip-compressed tar `archive` (a link, a directory or no such entry is
// refused). The new file is written beside `target`, given its mode, synced
// and renamed over it; on any failure `target` is untouched and nothing is
// left beside it.
base::Status ReplaceExecutable(const std::string& archive, const std::string& target);

}  // namespace selfupdate
