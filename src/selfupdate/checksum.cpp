/*
 * Hashes a file with SHA-256 in 1 MiB reads and renders the digest as lowercase hex. Separately,
 * it scans a SHA256SUMS-style text line by line for the digest listed for a given file name. Each
 * line is split into whitespace-separated fields, and a listed path is matched by its last element
 * only.
 */
#include "selfupdate/checksum.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/text.hpp"
#include "selfupdate/sha256.hpp"

namespace selfupdate {

namespace {

// Large reads keep the per-call cost negligible next to hashing.
constexpr size_t kReadBlock = 1 << 20;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        size_t start = i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Trailing slashes are dropped, except for a lone "/", then everything up to the last slash goes:
// "dist/pkg.tar.gz" gives "pkg.tar.gz", "a/b/" gives "b", and "/" stays "/".
std::string_view lastElement(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    if (auto slash = path.rfind('/'); slash != std::string_view::npos && path.size() > 1) path.remove_prefix(slash + 1);
    return path;
}

std::string hex(const std::array<uint8_t, 32>& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (uint8_t b : digest) {
        // The high nibble comes first, so byte 0xa5 becomes "a5".
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

}  // namespace

base::Result<std::string> sha256File(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return base::fail(base::Error::sys("open " + path, errno));
    // Closes the descriptor on every return path below, including hasher errors.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    auto hasher = Sha256::create();
    if (!hasher) return base::fail(hasher.error());
    std::vector<unsigned char> buf(kReadBlock);
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        // A read interrupted by a signal is repeated rather than reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::fail(base::Error::sys("read " + path, errno));
        if (n == 0) break;
        if (auto st = (*hasher)->update(buf.data(), static_cast<size_t>(n)); !st) return base::fail(st.error());
    }
    auto digest = (*hasher)->finish();
    if (!digest) return base::fail(digest.error());
    return hex(*digest);
}

std::string sha256For(std::string_view list, std::string_view name) {
    for (const std::string& line : base::split(list, '\n')) {
        auto f = fields(line);
        // "abc123  sub/pkg.tar.gz" matches name "pkg.tar.gz"; lines with one or three fields are
        // skipped.
        if (f.size() != 2 || lastElement(f[1]) != name) continue;
        return base::toLower(f[0]);
    }
    return "";
}

}  // namespace selfupdate
