#include "opencode/temp_file.hpp"

#include <fcntl.h>

#include <cerrno>
#include <random>

#include "base/env.hpp"
#include "base/fs.hpp"

namespace opencode {

base::Result<TempFile> createTemp(std::string_view prefix) {
    std::string dir = base::getEnv("TMPDIR");
    if (dir.empty()) dir = "/tmp";
    std::random_device seed;
    std::mt19937 rng(seed());
    for (int attempt = 0; attempt < 10000; ++attempt) {
        std::string path = base::joinPath({dir, std::string(prefix) + std::to_string(rng())});
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return TempFile{fd, path};
        if (errno != EEXIST) return base::fail(base::Error::sys("open " + path, errno));
    }
    return base::fail("create a temporary file in " + dir + ": every name tried is taken");
}

}  // namespace opencode
