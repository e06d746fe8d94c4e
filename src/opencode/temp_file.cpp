/*
 * Opens a read-write temporary file that no directory entry names, and closes its descriptor when
 * the TempFile is destroyed. The unnamed O_TMPFILE route is tried first, then a random name that
 * is created and unlinked at once.
 */
#include "opencode/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "base/env.hpp"
#include "base/fs.hpp"

namespace opencode {

TempFile::~TempFile() {
    if (fd_ >= 0) ::close(fd_);
}

base::Result<TempFile> createTemp(std::string_view prefix) {
    std::string dir = base::getEnv("TMPDIR");
    if (dir.empty()) dir = "/tmp";
#ifdef O_TMPFILE
    // When this open fails, for instance on a file system without O_TMPFILE support, the named
    // route below still runs.
    if (int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); fd >= 0) return TempFile(fd);
#endif
    // Without O_TMPFILE (or where the file system lacks it): a name that lives
    // only between two system calls.
    std::random_device seed;
    std::mt19937 rng(seed());
    for (int attempt = 0; attempt < 10000; ++attempt) {
        std::string path = base::joinPath({dir, std::string(prefix) + std::to_string(rng())});
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::unlink(path.c_str());
            return TempFile(fd);
        }
        // Only a name collision is retried; any other open error stops at once and names the path.
        if (errno != EEXIST) return base::fail(base::Error::sys("open " + path, errno));
    }
    return base::fail("create a temporary file in " + dir + ": every name tried is taken");
}

}  // namespace opencode
