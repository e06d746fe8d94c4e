#pragma once

#include <sys/stat.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace base {

// Lexical cleaning: repeated separators collapse, "." elements go, ".." removes
// the element before it where there is one (and is dropped at the root), a
// trailing separator goes. Nothing is looked up on disk. An empty path cleans to ".".
std::string cleanPath(std::string_view path);
// Joins the non-empty elements with "/" and cleans the result; no element at all gives "".
std::string joinPath(std::initializer_list<std::string_view> elements);
std::string baseName(std::string_view path);
std::string dirName(std::string_view path);

// Every missing directory on the way is created with `mode`; existing ones keep theirs.
Status mkdirAll(const std::string& path, mode_t mode);
// The whole file. A missing file gives an error whose `notExist()` is true.
Result<std::string> readFile(const std::string& path);
// Creates the file with `mode`, or truncates an existing one, which keeps its mode.
Status writeFile(const std::string& path, std::string_view data, mode_t mode);
// As writeFile, but a regular file that already holds exactly `data` is left
// untouched: rewriting identical bytes costs a launch journal work for nothing.
// Never writes through a link: a symbolic link, or a file with other hard
// links, at `path` is replaced by a file of its own; a directory there fails. A file it creates has
// exactly `mode`, whatever the umask.
Status writeFileIfDifferent(const std::string& path, std::string_view data, mode_t mode);
// Creates `path` with `mode` only when nothing at all is there, not even a
// dangling symbolic link (whose target it would otherwise create); an existing
// entry gives an error whose errno is EEXIST.
Status writeNewFile(const std::string& path, std::string_view data, mode_t mode);
// Writes a sibling temporary file and renames it over `path`, so a failure
// leaves the previous file whole; the result has exactly `mode`.
Status writeFileAtomic(const std::string& path, std::string_view data, mode_t mode);
// Removes what an interrupted writeFileAtomic of `path` left: the siblings
// named "<name>.tmp-<digits>". None at all counts as success.
Status removeAtomicLeftovers(const std::string& path);
// A missing file counts as removed.
Status removeFile(const std::string& path);
// Removes a tree; a missing path counts as removed.
Status removeAll(const std::string& path);

// stat/lstat; a failure carries the errno (see Error::notExist).
Result<struct stat> statPath(const std::string& path);
Result<struct stat> lstatPath(const std::string& path);
bool exists(const std::string& path);  // lstat succeeds

// Entry names in ascending byte order, without "." and "..".
Result<std::vector<std::string>> listDir(const std::string& path);

}  // namespace base
