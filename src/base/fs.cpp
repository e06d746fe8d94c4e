/*
 * POSIX file helpers that return Status or Result instead of throwing: lexical path cleaning and
 * splitting, reading, several write strategies, removal and directory listing. Each failing system
 * call becomes an Error::sys that keeps its errno, so callers can test notExist(). writeFileAtomic
 * writes a random sibling named "<path>.tmp-<digits>" and renames it over the target.
 * removeAtomicLeftovers finds such siblings by the same pattern, so the two must agree on that
 * naming. writeFileIfDifferent skips a write whose bytes already match and does not write through
 * links.
 */
#include "base/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <random>

#include <fmt/format.h>

namespace base {

// Purely lexical, with no filesystem access: empty and "." elements are dropped and ".." removes
// the element before it. Example: "a/./b/../c/" gives "a/c", "../../x" stays "../../x", and
// "/../x" gives "/x", because ".." at the root is dropped.
std::string cleanPath(std::string_view path) {
    if (path.empty()) return ".";
    bool rooted = path.front() == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view elem = path.substr(i, j - i);
        i = j + 1;
        if (elem.empty() || elem == ".") continue;
        if (elem == "..") {
            // A ".." that follows another ".." cannot cancel it, so it is kept, but only on an
            // unrooted path.
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!rooted) parts.push_back(elem);
            continue;
        }
        parts.push_back(elem);
    }
    std::string out = rooted ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    // An empty result, as from "a/..", is spelled ".".
    return out.empty() ? "." : out;
}

// Empty elements are skipped, so {"", "a"} gives "a" and not "/a"; when every element is empty the
// result is "" rather than cleanPath's ".".
std::string joinPath(std::initializer_list<std::string_view> elements) {
    std::string joined;
    for (auto e : elements) {
        if (e.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += e;
    }
    return joined.empty() ? "" : cleanPath(joined);
}

// Trailing slashes are trimmed while at least one character remains: "a/b/" gives "b", "///" gives
// "/", and "" gives ".".
std::string baseName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return ".";
    if (path == "/") return "/";
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Everything up to the last slash, cleaned: "a/b/c" gives "a/b", "/a" gives "/", and "a" gives
// ".".
std::string dirName(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    return cleanPath(path.substr(0, slash + 1));
}

// Parents are created first by recursion, which stops at ".", "/" or a path that is its own
// parent. stat follows links, so a link to a directory counts as present; an existing
// non-directory is reported as ENOTDIR.
Status mkdirAll(const std::string& path, mode_t mode) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(Error::sys("mkdir " + path, ENOTDIR));
    }
    std::string parent = dirName(path);
    if (parent != path && parent != "." && parent != "/") {
        if (auto s = mkdirAll(parent, mode); !s) return s;
    }
    if (::mkdir(path.c_str(), mode) != 0) {
        int err = errno;
        // Another process may create the directory between the stat and the mkdir, so EEXIST is
        // accepted when the entry is now a directory.
        if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return fail(Error::sys("mkdir " + path, err));
    }
    return {};
}

// Reads to end of file in 64 KiB chunks; a read interrupted by a signal is retried rather than
// reported.
Result<std::string> readFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(Error::sys("open " + path, errno));
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return fail(Error::sys("read " + path, err));
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

namespace {
// write may store fewer bytes than asked, so the loop advances by what was written until the whole
// buffer is out, retrying on EINTR.
Status writeAll(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::sys("write " + path, errno));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}
}  // namespace

// Truncates in place. `mode` applies only when the file is created, narrowed by the umask. A close
// failure is reported only when the writes succeeded, so the first error wins.
Status writeFile(const std::string& path, std::string_view data, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return fail(Error::sys("open " + path, errno));
    auto st = writeAll(fd, data, path);
    if (::close(fd) != 0 && st) return fail(Error::sys("close " + path, errno));
    return st;
}

// The probe opens read-only with O_NOFOLLOW and O_NONBLOCK, so a FIFO or device cannot block the
// comparison.
Status writeFileIfDifferent(const std::string& path, std::string_view data, mode_t mode) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // A symbolic link (ELOOP, or EMLINK on some systems) or a file shared with
    // another name is taken out of the way: writing through it would change a
    // file elsewhere. Other kinds of entry are left to fail the write below.
    bool replace = fd < 0 && (errno == ELOOP || errno == EMLINK);
    if (fd >= 0) {
        struct stat st;
        bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        // A regular file with more than one hard link is removed and recreated, so its other names
        // keep the old content.
        replace = regular && st.st_nlink > 1;
        // Contents are compared only when the sizes match; a short read leaves `same` false and
        // the file is rewritten.
        bool same = regular && !replace && static_cast<size_t>(st.st_size) == data.size();
        if (same) {
            std::string existing(data.size(), '\0');
            size_t got = 0;
            while (got < existing.size()) {
                ssize_t n = ::read(fd, existing.data() + got, existing.size() - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            same = got == existing.size() && existing == data;
        }
        ::close(fd);
        if (same) return {};
    }
    if (replace) {
        if (auto removed = removeFile(path); !removed) return removed;
    }
    // O_EXCL with O_NOFOLLOW creates a fresh file; fchmod then sets exactly `mode` on that new
    // file only, undoing the umask.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) {
        // An existing file of its own: rewritten in place, keeping its mode.
        // Non-blocking, so that a FIFO fails instead of waiting for a reader.
        fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } else if (fd >= 0 && ::fchmod(fd, mode) != 0) {
        int err = errno;
        ::close(fd);
        return fail(Error::sys("chmod " + path, err));
    }
    // Reached with the errno of whichever open ran last.
    if (fd < 0) return fail(Error::sys("open " + path, errno));
    auto st = writeAll(fd, data, path);
    if (::close(fd) != 0 && st) return fail(Error::sys("close " + path, errno));
    return st;
}

// Fails with EEXIST when anything, even a dangling symbolic link, already holds the name; it never
// replaces an entry.
Status writeNewFile(const std::string& path, std::string_view data, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return fail(Error::sys("open " + path, errno));
    auto st = writeAll(fd, data, path);
    if (::close(fd) != 0 && st) return fail(Error::sys("close " + path, errno));
    return st;
}

Status writeFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
    // Each thread has its own generator, seeded once; the suffix is rng() % 1000000000, so it has
    // at most nine decimal digits.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // Example: "/c/session.json" gives a sibling such as "/c/session.json.tmp-42", which is
        // the digits-only form removeAtomicLeftovers matches.
        tmp = fmt::format("{}.tmp-{}", path, rng() % 1000000000);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        // Only a name clash is retried, up to 100 times; any other open error ends the call at
        // once.
        if (fd < 0 && errno != EEXIST) return fail(Error::sys("open " + tmp, errno));
    }
    if (fd < 0) return fail(Error::sys("open " + tmp, EEXIST));
    // The umask may have narrowed the mode; a private file must end exactly at `mode`.
    auto st = ::fchmod(fd, mode) == 0 ? writeAll(fd, data, tmp) : fail(Error::sys("chmod " + tmp, errno));
    // Syncing before the rename puts the data on disk ahead of the name change.
    if (st && ::fsync(fd) != 0) st = fail(Error::sys("sync " + tmp, errno));
    if (::close(fd) != 0 && st) st = fail(Error::sys("close " + tmp, errno));
    // rename replaces the target in one step, so readers see either the old file or the new one,
    // never a partial write.
    if (st && ::rename(tmp.c_str(), path.c_str()) != 0) st = fail(Error::sys("rename " + tmp + " " + path, errno));
    // On any failure the temporary copy is deleted; a copy left by a killed process is cleared by
    // removeAtomicLeftovers.
    if (!st) ::unlink(tmp.c_str());
    return st;
}

Status removeAtomicLeftovers(const std::string& path) {
    auto names = listDir(dirName(path));
    // A missing directory means there is nothing to clean.
    if (!names) return names.error().notExist() ? Status{} : fail(names.error());
    const std::string prefix = baseName(path) + ".tmp-";
    for (const auto& name : *names) {
        // Matches the prefix followed by one or more digits only: for "session.json",
        // "session.json.tmp-123" is removed, but "session.json.tmp-" and "session.json.tmp-1a"
        // stay.
        if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
        if (!std::all_of(name.begin() + static_cast<ptrdiff_t>(prefix.size()), name.end(),
                         [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // Stops at the first removal that fails; entries removed before it stay removed.
        if (auto removed = removeFile(joinPath({dirName(path), name})); !removed) return removed;
    }
    return {};
}

Status removeFile(const std::string& path) {
    // A missing file counts as removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        int err = errno;
        // unlink refuses directories; an empty one counts as removable.
        if ((err == EISDIR || err == EPERM) && ::rmdir(path.c_str()) == 0) return {};
        return fail(Error::sys("remove " + path, err));
    }
    return {};
}

// Uses lstat, so a symbolic link is unlinked itself and never followed into its target.
// Directories are emptied depth first and then removed, and ENOENT at any step counts as success.
Status removeAll(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return fail(Error::sys("lstat " + path, errno));
    }
    if (S_ISDIR(st.st_mode)) {
        auto names = listDir(path);
        if (!names) return fail(names.error());
        for (const auto& name : *names)
            if (auto s = removeAll(path + "/" + name); !s) return s;
        if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return fail(Error::sys("remove " + path, errno));
        return {};
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(Error::sys("remove " + path, errno));
    return {};
}

// Follows symbolic links, unlike lstatPath; both keep the errno so callers can test notExist().
Result<struct stat> statPath(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return fail(Error::sys("stat " + path, errno));
    return st;
}

Result<struct stat> lstatPath(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return fail(Error::sys("lstat " + path, errno));
    return st;
}

// True for any entry, even a dangling symbolic link, because lstat does not follow it; any
// failure, not only absence, gives false.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// "." and ".." are dropped and the names are sorted, so callers get the same order whatever the
// directory's own order is.
Result<std::vector<std::string>> listDir(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return fail(Error::sys("open " + path, errno));
    std::vector<std::string> names;
    // readdir returns null both at the end and on error, so errno is cleared first to tell the two
    // apart afterwards.
    errno = 0;
    while (struct dirent* ent = ::readdir(dir)) {
        std::string_view name = ent->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    int err = errno;
    ::closedir(dir);
    if (err) return fail(Error::sys("readdirent " + path, err));
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace base
