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

// Far above the real engine (about 185 MB), far below a disk. An entry
// announced or found larger is refused, so a small crafted archive cannot
// fill the disk on every launch.
inline constexpr uint64_t kMaxEngineSize = uint64_t{512} << 20;

// Writes the first regular entry named opencode or opencode.exe (in any
// folder) to `dest` with mode 0755 (an existing file is truncated and keeps its
// mode). Directories and links are skipped. An archive shorter than two bytes
// gives "EOF" or "unexpected EOF"; reader errors are libarchive's own texts,
// a CRC mismatch among them. An empty engine entry, or one larger than
// kMaxEngineSize, is refused. A failed extraction may leave `dest` partly
// written. On success the engine's bytes are on the disk (synced).
base::Status extractBinary(const std::string& archivePath, const std::string& dest);
// The same for an archive open at `fd` (read from its start; the descriptor
// stays open), such as a temporary file that has no name.
base::Status extractBinaryFd(int fd, const std::string& dest);
// The same for an archive held in memory.
base::Status extractBinaryFrom(std::span<const unsigned char> archive, const std::string& dest);

// Decides, entry by entry in the archive's order, which one to take: true
// takes it, false skips it, an error refuses the whole archive. `regular` is
// false for directories, links (hard links included) and other special entries.
using EntryFilter = std::function<base::Result<bool>(std::string_view name, bool regular)>;

// As extractBinary, for the first entry `take` accepts; `notFound` when the
// archive ends without one.
base::Status extractEntry(const std::string& archivePath, const std::string& dest, const EntryFilter& take,
                          const base::Error& notFound);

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

// Copies the blocks to `dest` (created with 0755, or truncated) and syncs it.
// A failing source or write leaves the partly written file; a failed close is
// reported. Content beyond `maxSize` or no content at all is refused.
base::Status writeExecutable(const std::string& dest, const BlockSource& next, uint64_t maxSize = kMaxEngineSize);

}  // namespace opencode
