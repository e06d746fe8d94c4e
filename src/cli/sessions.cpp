#include "cli/sessions.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "base/fs.hpp"
#include "paths/paths.hpp"

namespace cli {

namespace {

// Walks by descriptor: each directory is opened relative to its parent and
// never through a link, so a link below the root is counted as itself.
uint64_t sizeBelow(int dirFd) {
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    uint64_t total = 0;
    while (struct dirent* ent = ::readdir(dir)) {
        std::string_view name = ent->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (::fstatat(dirFd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            total += static_cast<uint64_t>(st.st_size);
            continue;
        }
        int child = ::openat(dirFd, ent->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) total += sizeBelow(child);
    }
    ::closedir(dir);
    return total;
}

}  // namespace

SessionHistory sessionHistory() {
    SessionHistory h;
    auto dir = paths::OpencodeDataDir();
    if (!dir) return h;
    h.path = *dir;
    int fd = ::open(h.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // A directory that cannot be opened is still there to be asked about.
        auto st = base::statPath(h.path);
        h.exists = st && S_ISDIR(st->st_mode);
        return h;
    }
    h.exists = true;
    h.size = sizeBelow(fd);
    return h;
}

std::string sessionQuestion(const std::string& path, uint64_t size) {
    return "Also delete your conversation history? It is " + humanSize(size) + " in\n" + path +
           "\nA personal opencode install on this computer shares it and would lose its history too.";
}

std::string humanSize(uint64_t n) {
    if (n < 1024) return std::to_string(n) + " B";
    static constexpr char kUnits[] = "KMGT";
    uint64_t q = n / 1024;
    uint64_t d = 1024;
    size_t unit = 0;
    while (q >= 1024 && unit + 1 < sizeof kUnits - 1) {
        q /= 1024;
        d *= 1024;
        ++unit;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f %cB", static_cast<double>(n) / static_cast<double>(d), kUnits[unit]);
    return buf;
}

}  // namespace cli
