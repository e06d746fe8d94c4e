#pragma once

#include <cstdio>
#include <string>

#include "base/error.hpp"

// Installing the engine into <data>/opencode/<version>/opencode and handing
// the process over to it.
namespace opencode {

// <data>/opencode/<version>/opencode. A version that is not one plain path
// element ("", ".", "..", or containing "/" or a NUL) is refused, so no
// version leads out of its own directory.
base::Result<std::string> BinaryPath(const std::string& version);
// The test BinaryPath applies: one plain path element.
bool isVersionName(const std::string& version);

// The path of the engine to run, installing it first when nothing stands at
// that path (anything there, even a directory, counts as installed). A version
// other than the pinned one is downloaded; when that fails, the pinned engine
// from the carried archive is installed and returned instead. Progress and the
// fallback notice go to `progress`.
base::Result<std::string> Ensure(std::FILE* progress);

// Installs the pinned engine from the carried archive unless it is present.
// Each installer extracts into a partial file of its own (the destination,
// ".", its pid, ".partial") and renames it into place, so two launches
// installing at once never write into each other's file and the final name
// only ever holds a whole executable.
base::Result<std::string> installBundled(std::FILE* progress);

// Downloads `version`'s release asset and extracts the engine to `dest`.
base::Status downloadAndExtract(const std::string& version, const std::string& dest, std::FILE* progress);

}  // namespace opencode
