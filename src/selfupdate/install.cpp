/*
 * Replaces the launcher executable with the nuvra-agent entry from a downloaded release package.
 * ReplaceExecutable checks that the target is a regular file and that the package starts with the
 * gzip magic bytes. It then extracts the entry into a hidden sibling name, applies the old file's
 * mode bits, syncs the file, renames it over the target and syncs the folder. PackageName gives
 * this platform's and processor's asset name, and MakeUpdateDir gives a fresh folder to download
 * into.
 */
#include "selfupdate/install.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "base/env.hpp"
#include "base/fs.hpp"
#include "base/signal_cleanup.hpp"
#include "opencode/extract.hpp"

namespace selfupdate {

namespace {

constexpr std::string_view kEntry = "nuvra-agent";

#ifdef __APPLE__
constexpr std::string_view kPackagePrefix = "nuvra-agent-macos-", kPackageSuffix = ".pkg";
#else
constexpr std::string_view kPackagePrefix = "nuvra-agent-linux-", kPackageSuffix = ".tar.gz";
#endif

#if defined(__aarch64__)
constexpr std::string_view kProcessor = "arm64";
#else
constexpr std::string_view kProcessor = "x64";
#endif

// Accepts "nuvra-agent" and "./nuvra-agent", with or without trailing slashes. A matching name
// that is not a regular file is an error, not a skip.
base::Result<bool> isLauncherEntry(std::string_view name, bool regular) {
    if (name.starts_with("./")) name.remove_prefix(2);
    while (name.size() > 1 && name.ends_with('/')) name.remove_suffix(1);
    if (name != kEntry) return false;
    if (!regular) return base::fail("nuvra-agent in the package is not a regular file");
    return true;
}

base::Status requireGzip(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return base::fail(base::Error::sys("open " + path, errno));
    unsigned char magic[2] = {};
    ssize_t n;
    // pread at offset 0 reads the two magic bytes; a file shorter than two bytes gives n below 2
    // and is refused as not gzip.
    do n = ::pread(fd, magic, sizeof magic, 0);
    while (n < 0 && errno == EINTR);
    // errno is saved before close can overwrite it.
    int readErrno = errno;
    ::close(fd);
    if (n < 0) return base::fail(base::Error::sys("read " + path, readErrno));
    if (n != 2 || magic[0] != 0x1f || magic[1] != 0x8b) return base::fail(base::baseName(path) + " is not gzip-compressed");
    return {};
}

std::string siblingName(const std::string& target) {
    std::random_device seed;
    // For target /opt/x/nuvra-agent and pid 4242 this gives
    // /opt/x/.nuvra-agent.update-4242-<random number>, in the same folder, so the later rename
    // stays within one file system.
    return base::joinPath({base::dirName(target), "." + base::baseName(target) + ".update-" +
                                                      std::to_string(::getpid()) + "-" + std::to_string(seed())});
}

// Gives the written file its final mode and makes its content durable before
// it takes the old file's name.
base::Status finish(const std::string& path, mode_t mode) {
    // O_NOFOLLOW makes the open fail on a symbolic link at this name, so chmod and sync apply only
    // to a regular file here.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return base::fail(base::Error::sys("open " + path, errno));
    base::Status st;
    if (::fchmod(fd, mode) != 0) st = base::fail(base::Error::sys("chmod " + path, errno));
    else if (::fsync(fd) != 0) st = base::fail(base::Error::sys("sync " + path, errno));
    ::close(fd);
    return st;
}

void syncDir(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

std::string PackageName() {
    return std::string(kPackagePrefix) + std::string(kProcessor) + std::string(kPackageSuffix);
}

base::Result<std::string> MakeUpdateDir() {
    std::string dir = base::getEnv("TMPDIR");
    if (dir.empty()) dir = "/tmp";
    std::string pattern = base::joinPath({dir, "nuvra-agent-update-XXXXXX"});
    // mkdtemp replaces the six X's in place, so pattern becomes the path of the created folder.
    if (!::mkdtemp(pattern.data())) return base::fail(base::Error::sys("mkdtemp " + pattern, errno));
    return pattern;
}

base::Status ReplaceExecutable(const std::string& archive, const std::string& target) {
    auto old = base::statPath(target);
    if (!old) return base::fail(old.error());
    if (!S_ISREG(old->st_mode)) return base::fail(target + " is not a regular file");
    if (auto st = requireGzip(archive); !st) return st;

    const std::string fresh = siblingName(target);
    // An interrupted update must not leave a launcher-sized file beside the launcher.
    base::RemoveOnSignal cleanup(fresh);
    base::Status st =
        opencode::extractEntry(archive, fresh, isLauncherEntry, base::Error("no nuvra-agent at the root of the package"));
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits.
    if (st) st = finish(fresh, old->st_mode & 07777);
    if (st && ::rename(fresh.c_str(), target.c_str()) != 0)
        st = base::fail(base::Error::sys("rename " + fresh + " " + target, errno));
    if (!st) {
        (void)base::removeFile(fresh);
        return st;
    }
    // The rename is durable only once its folder is synced. A failed sync is ignored because the
    // new launcher is already in place.
    syncDir(base::dirName(target));
    return {};
}

}  // namespace selfupdate
