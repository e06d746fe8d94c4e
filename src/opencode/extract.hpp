#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

// Takes the engine executable out of a release archive. The kind is decided by
// content: a gzip stream is read as a tar, anything else as a zip. Content is
// streamed to the destination in bounded blocks; the engine is never held whole.
namespace opencode {

// "no opencode binary found in archive"
extern const base::Error ErrNoBinary;

// Writes the first regular entry named opencode or opencode.exe (in any
// folder) to `dest` with mode 0755 (an existing file is truncated and keeps its
// mode). Directories and links are skipped. An archive shorter than two bytes
// gives "EOF" or "unexpected EOF"; reader errors are libarchive's own texts,
// a CRC mismatch among them. A failed extraction may leave `dest` partly written.
base::Status extractBinary(const std::string& archivePath, const std::string& dest);
// The same for an archive held in memory.
base::Status extractBinaryFrom(std::span<const unsigned char> archive, const std::string& dest);

// The last element of `name` (trailing slashes dropped) is exactly "opencode"
// or "opencode.exe".
bool isOpencodeEntry(std::string_view name);

// One piece of an entry's content, meant for `offset` in the output. Gaps
// between pieces (sparse entries) read as zeros; `end` marks the entry's end,
// with `offset` then its full size where the reader knows it.
struct Block {
    // First, so that the struct has no tail padding: libc++ 16 (the macOS
    // toolchain's) keeps std::expected's has-value flag there, and zeroing
    // or copying a Block would then overwrite it.
    bool end = false;
    const void* data = nullptr;
    size_t size = 0;
    int64_t offset = 0;
};
static_assert(sizeof(base::Result<Block>) > sizeof(Block), "Block must leave no tail padding to std::expected");
using BlockSource = std::function<base::Result<Block>()>;

// Copies the blocks to `dest` (created with 0755, or truncated). A failing
// source or write leaves the partly written file; a failed close is reported.
base::Status writeExecutable(const std::string& dest, const BlockSource& next);

}  // namespace opencode
