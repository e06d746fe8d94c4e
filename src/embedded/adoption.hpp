#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

// The one-time adoption of the user's personal engine agents and commands into
// the managed engine configuration directory, and the names of personal agents.
namespace embedded {

// Adopted one by one, the singular and the plural form each on its own.
inline constexpr std::array<std::string_view, 4> userAssetDirs{"agent", "agents", "command", "commands"};

// The agent's name from the "name:" line of its front matter, else the file
// name without ".md". Never fails.
std::string agentName(const std::string& path);
// The "name:" value of a file's front matter, or "" when it has none.
std::string frontMatterName(std::string_view text);

// Links the personal asset directories (or the entries an existing managed one
// lacks) into `managedDir` and writes the marker into `configHome`; does
// nothing once the marker exists, and writes no marker when the personal
// directory is the managed one.
base::Status importUserAssets(const std::string& configHome, const std::string& managedDir);

// Links each entry of `src` that `dst` lacks; existing entries, dangling links
// included, are never replaced. Returns the linked names in byte order.
base::Result<std::vector<std::string>> adoptEntries(const std::string& src, const std::string& dst);

// Both create a symbolic link at `dst` pointing at `src` and nothing else; the
// error reads "symlink <src> <dst>: <reason>".
base::Status linkOrCopyDir(const std::string& src, const std::string& dst);
base::Status linkOrCopyFile(const std::string& src, const std::string& dst);

// Equal after resolving symbolic links; an unresolvable path is compared in
// its lexically cleaned form.
bool sameDir(const std::string& a, const std::string& b);

// {"time": ..., "adopted": [...]} with a closing newline, mode 0644.
base::Status writeAssetsMarker(const std::string& path, const std::vector<std::string>& adopted);

}  // namespace embedded
