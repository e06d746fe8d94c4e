#include "opencode/extract.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "opencode/archive_lib.hpp"

namespace opencode {

const base::Error ErrNoBinary("no opencode binary found in archive");

namespace {

const base::Error ErrEOF("EOF");
const base::Error ErrUnexpectedEOF("unexpected EOF");

// Large enough that the reader's per-call cost vanishes against inflating,
// small enough to stay a constant next to the archive's size.
constexpr size_t kReadBlock = 1 << 20;

// Either an open file or bytes in memory.
struct Source {
    int fd = -1;
    std::span<const unsigned char> bytes;
};

enum class Kind { TarGz, Zip };

Kind kindOf(const unsigned char magic[2]) { return magic[0] == 0x1f && magic[1] == 0x8b ? Kind::TarGz : Kind::Zip; }

class Reader {
public:
    explicit Reader(const ArchiveLib& lib) : lib_(lib), a_(lib.read_new()) {}
    ~Reader() {
        if (a_) lib_.read_free(a_);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    archive* get() const { return a_; }
    base::Error error() const {
        const char* text = a_ ? lib_.error_string(a_) : nullptr;
        return base::Error(text && *text ? text : "archive: read failed");
    }

private:
    const ArchiveLib& lib_;
    archive* a_;
};

base::Status openReader(const ArchiveLib& lib, Reader& r, const Source& src) {
    if (!r.get()) return base::fail("archive: out of memory");
    int rc = src.fd >= 0 ? lib.open_fd(r.get(), src.fd, kReadBlock)
                         : lib.open_memory(r.get(), src.bytes.data(), src.bytes.size());
    if (rc != ARCHIVE_OK) return base::fail(r.error());
    return {};
}

base::Error tooLarge(uint64_t maxSize) {
    return base::Error("opencode entry larger than " + std::to_string(maxSize >> 20) + " MiB");
}

// What to take from an archive and what to say when nothing is taken.
struct Wanted {
    const EntryFilter& take;
    const base::Error& notFound;
};

// Walks the entries in the reader's order and writes the first one wanted.
base::Status extractFirst(const ArchiveLib& lib, const Reader& r, const std::string& dest, const Wanted& wanted) {
    for (;;) {
        archive_entry* entry = nullptr;
        int rc = lib.next_header(r.get(), &entry);
        if (rc == ARCHIVE_EOF) return base::fail(wanted.notFound);
        // A warning here concerns the header (such as a name's character set), not the content.
        if (rc < ARCHIVE_WARN) return base::fail(r.error());
        // A hard link counts as a link even when it would carry content: only
        // a file of its own is regular.
        bool regular = lib.entry_filetype(entry) == AE_IFREG && lib.entry_hardlink(entry) == nullptr;
        const char* name = lib.entry_pathname(entry);
        auto take = wanted.take(name ? name : "", regular);
        if (!take) return base::fail(take.error());
        if (!*take) continue;
        if (lib.entry_size_is_set(entry) && static_cast<uint64_t>(lib.entry_size(entry)) > kMaxEngineSize)
            return base::fail(tooLarge(kMaxEngineSize));
        return writeExecutable(dest, [&]() -> base::Result<Block> {
            Block b;
            la_int64_t offset = 0;
            int got = lib.data_block(r.get(), &b.data, &b.size, &offset);
            b.offset = offset;
            if (got == ARCHIVE_EOF) {
                b.end = true;
                b.size = 0;
                return b;
            }
            // The zip reader reports a CRC mismatch as a warning; damaged
            // content must never pass as the engine.
            if (got != ARCHIVE_OK) return base::fail(r.error());
            return b;
        });
    }
}

base::Status extractTarGz(const ArchiveLib& lib, const Source& src, const std::string& dest, const Wanted& wanted) {
    Reader r(lib);
    if (r.get() && (lib.support_filter_gzip(r.get()) != ARCHIVE_OK || lib.support_format_tar(r.get()) != ARCHIVE_OK))
        return base::fail(r.error());
    if (auto st = openReader(lib, r, src); !st) return st;
    return extractFirst(lib, r, dest, wanted);
}

base::Status extractZip(const ArchiveLib& lib, const Source& src, const std::string& dest, const Wanted& wanted) {
    Reader r(lib);
    // The seekable reader works from the central directory, as the zip format
    // intends; local headers alone can be stale.
    if (r.get() && lib.support_format_zip_seekable(r.get()) != ARCHIVE_OK) return base::fail(r.error());
    if (auto st = openReader(lib, r, src); !st) return st;
    return extractFirst(lib, r, dest, wanted);
}

base::Status extract(Kind kind, const Source& src, const std::string& dest, const Wanted& wanted) {
    auto lib = archiveLib();
    if (!lib) return base::fail(lib.error());
    return kind == Kind::TarGz ? extractTarGz(**lib, src, dest, wanted) : extractZip(**lib, src, dest, wanted);
}

// The engine: the first regular entry named opencode in any folder.
base::Result<bool> isEngine(std::string_view name, bool regular) { return regular && isOpencodeEntry(name); }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace

bool isOpencodeEntry(std::string_view name) {
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    if (auto slash = name.rfind('/'); slash != std::string_view::npos && name.size() > 1) name = name.substr(slash + 1);
    return name == "opencode" || name == "opencode.exe";
}

base::Status extractBinary(const std::string& archivePath, const std::string& dest) {
    return extractEntry(archivePath, dest, isEngine, ErrNoBinary);
}

namespace {

base::Status extractFromFd(int fd, const std::string& archiveName, const std::string& dest, const Wanted& wanted) {
    unsigned char magic[2];
    size_t have = 0;
    while (have < sizeof magic) {
        ssize_t n = ::pread(fd, magic + have, sizeof magic - have, static_cast<off_t>(have));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::fail(base::Error::sys("read " + archiveName, errno));
        if (n == 0) return base::fail(have == 0 ? ErrEOF : ErrUnexpectedEOF);
        have += static_cast<size_t>(n);
    }
    // The reader starts wherever the descriptor stands.
    if (::lseek(fd, 0, SEEK_SET) != 0) return base::fail(base::Error::sys("seek " + archiveName, errno));
    return extract(kindOf(magic), Source{.fd = fd}, dest, wanted);
}

}  // namespace

base::Status extractEntry(const std::string& archivePath, const std::string& dest, const EntryFilter& take,
                          const base::Error& notFound) {
    Fd fd(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return base::fail(base::Error::sys("open " + archivePath, errno));
    return extractFromFd(fd.get(), archivePath, dest, Wanted{take, notFound});
}

base::Status extractBinaryFd(int fd, const std::string& dest) {
    return extractFromFd(fd, "archive", dest, Wanted{EntryFilter(isEngine), ErrNoBinary});
}

base::Status extractBinaryFrom(std::span<const unsigned char> archive, const std::string& dest) {
    if (archive.size() < 2) return base::fail(archive.empty() ? ErrEOF : ErrUnexpectedEOF);
    return extract(kindOf(archive.data()), Source{.bytes = archive}, dest, Wanted{EntryFilter(isEngine), ErrNoBinary});
}

base::Status writeExecutable(const std::string& dest, const BlockSource& next, uint64_t maxSize) {
    Fd fd(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
    if (fd.get() < 0) return base::fail(base::Error::sys("open " + dest, errno));
    int64_t written = 0;  // end of the furthest block written
    int64_t size = 0;     // the entry's size as far as known
    for (;;) {
        auto block = next();
        if (!block) return base::fail(block.error());
        if (block->offset < 0 || static_cast<uint64_t>(block->offset) + block->size > maxSize)
            return base::fail(tooLarge(maxSize));
        size = std::max(size, block->offset + static_cast<int64_t>(block->size));
        if (block->end) break;
        auto* p = static_cast<const char*>(block->data);
        size_t left = block->size;
        off_t at = block->offset;
        while (left > 0) {
            ssize_t n = ::pwrite(fd.get(), p, left, at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return base::fail(base::Error::sys("write " + dest, errno));
            p += n;
            at += n;
            left -= static_cast<size_t>(n);
        }
        written = std::max(written, static_cast<int64_t>(at));
    }
    // A hole at the end of a sparse entry leaves nothing written to extend the file.
    if (size == 0) return base::fail("opencode entry is empty");
    if (size > written && ::ftruncate(fd.get(), size) != 0)
        return base::fail(base::Error::sys("truncate " + dest, errno));
    // Before anyone renames it into place: after a power loss the final name
    // must not hold an engine whose bytes never reached the disk.
    if (::fsync(fd.get()) != 0) return base::fail(base::Error::sys("sync " + dest, errno));
    if (::close(fd.release()) != 0) return base::fail(base::Error::sys("close " + dest, errno));
    return {};
}

}  // namespace opencode
