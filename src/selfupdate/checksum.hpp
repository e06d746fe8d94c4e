#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

// SHA-256 of release files and the "SHA256SUMS" list that names them.
namespace selfupdate {

// The file's SHA-256 as 64 lowercase hexadecimal digits, streamed from disk.
base::Result<std::string> sha256File(const std::string& path);

// The digest listed for `name`, lowercased, or "" when no line lists it. A
// listing line has exactly two fields separated by spaces or tabs (a final
// carriage return counts as space): the digest and a path whose last element
// must equal `name`. The first such line wins; the digest's form is not checked.
std::string sha256For(std::string_view list, std::string_view name);

}  // namespace selfupdate
