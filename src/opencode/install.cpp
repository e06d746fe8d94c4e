#include "opencode/install.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <span>

#include "base/fs.hpp"
#include "base/signal_cleanup.hpp"
#include "base/text.hpp"
#include "opencode/bundled/bundled.hpp"
#include "opencode/download.hpp"
#include "opencode/extract.hpp"
#include "opencode/temp_file.hpp"
#include "opencode/version.hpp"
#include "paths/paths.hpp"
#include "settings/settings.hpp"

namespace opencode {

namespace {

std::string pinnedVersion() { return std::string(base::trimSpace(bundled::Version())); }

// "opencode.<pid>.partial": the pid, or 0 for any other name.
pid_t partialOwner(std::string_view name) {
    constexpr std::string_view head = "opencode.", tail = ".partial";
    if (!name.starts_with(head) || !name.ends_with(tail) || name.size() <= head.size() + tail.size()) return 0;
    std::string_view digits = name.substr(head.size(), name.size() - head.size() - tail.size());
    pid_t pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9' || pid > 99999999) return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

// A killed or powered-off installer leaves its partial engine behind, up to
// the engine's full size. Partial files whose process no longer runs are
// removed; one whose pid is alive (perhaps reused) is left, which at worst
// keeps a leftover a little longer.
void removeStalePartials(const std::string& installRoot) {
    auto versions = base::listDir(installRoot);
    if (!versions) return;
    for (const auto& version : *versions) {
        const std::string dir = base::joinPath({installRoot, version});
        auto names = base::listDir(dir);
        if (!names) continue;
        for (const auto& name : *names) {
            pid_t pid = partialOwner(name);
            if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH)
                (void)base::removeFile(base::joinPath({dir, name}));
        }
    }
}

// Extracts through a partial file of this process's own and renames it into
// place. A failed or interrupted attempt removes its partial file: with a name
// per process no later attempt would reuse it, and an engine-sized leftover is
// no small thing.
template <class Extract>
base::Status installInto(const std::string& dest, Extract&& extract) {
    removeStalePartials(base::dirName(base::dirName(dest)));
    std::string partial = dest + "." + std::to_string(::getpid()) + ".partial";
    base::RemoveOnSignal cleanup(partial);
    if (base::Status st = extract(partial); !st) {
        (void)base::removeFile(partial);
        return st;
    }
    if (::rename(partial.c_str(), dest.c_str()) != 0) {
        auto err = base::Error::sys("rename " + partial + " " + dest, errno);
        (void)base::removeFile(partial);
        return base::fail(err);
    }
    // The rename itself reaches the disk only with its folder. Best effort:
    // the engine is in place either way, and some file systems refuse to sync
    // a folder.
    if (int dir = ::open(base::dirName(dest).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

base::Status writeAll(int fd, const std::string& path, std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::fail(base::Error::sys("write " + path, errno));
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace

bool isVersionName(const std::string& version) {
    return !(version.empty() || version == "." || version == ".." || version.find('/') != std::string::npos ||
             version.find('\0') != std::string::npos);
}

base::Result<std::string> BinaryPath(const std::string& version) {
    if (!isVersionName(version)) return base::fail("invalid opencode version " + base::quote(version));
    auto data = paths::DataDir();
    if (!data) return base::fail(data.error());
    return base::joinPath({*data, "opencode", version, "opencode"});
}

base::Result<std::string> installBundled(std::FILE* progress) {
    std::string pinned = pinnedVersion();
    auto path = BinaryPath(pinned);
    if (!path) return base::fail(path.error());
    if (base::exists(*path)) return *path;
    std::fprintf(progress, "nuvra-agent: installing bundled opencode v%s...\n", pinned.c_str());
    if (auto st = base::mkdirAll(base::dirName(*path), 0755); !st) return base::fail(st.error());
    auto tmp = createTemp("opencode-bundled-");
    if (!tmp) return base::fail(tmp.error());
    // Measured: extracting from this copy costs less than reading the bytes
    // straight from the executable's mapping (see bench/). The copy has no
    // name, so no way out of the process leaves it behind.
    auto st = writeAll(tmp->fd(), "temporary archive", bundled::Archive());
    if (st) {
        st = installInto(*path, [&](const std::string& partial) -> base::Status {
            if (auto ex = extractBinaryFd(tmp->fd(), partial); !ex)
                return base::fail(base::wrap("extract bundled opencode", ex.error()));
            return {};
        });
    }
    if (!st) return base::fail(st.error());
    return *path;
}

base::Status downloadAndExtract(const std::string& version, const std::string& dest, std::FILE* progress) {
    auto asset = assetName();
    if (!asset) return base::fail(asset.error());
    std::string url = std::string(settings::githubDownloadURL()) + "/anomalyco/opencode/releases/download/v" +
                      version + "/" + *asset;
    std::fprintf(progress, "nuvra-agent: downloading opencode v%s (%s)...\n", version.c_str(), asset->c_str());
    if (auto st = base::mkdirAll(base::dirName(dest), 0755); !st) return st;
    auto archive = download(url, progress);
    if (!archive) return base::fail(archive.error());
    return installInto(dest, [&](const std::string& partial) -> base::Status {
        if (auto ex = extractBinaryFd(archive->fd(), partial); !ex)
            return base::fail(base::wrap("extract " + *asset, ex.error()));
        return {};
    });
}

base::Result<std::string> Ensure(std::FILE* progress) {
    auto version = ResolveVersion(progress);
    if (!version) return base::fail(version.error());
    auto path = BinaryPath(*version);
    if (!path) return base::fail(path.error());
    if (base::exists(*path)) return *path;
    std::string pinned = pinnedVersion();
    if (*version == pinned) return installBundled(progress);
    auto st = downloadAndExtract(*version, *path, progress);
    if (st) return *path;
    std::fprintf(progress, "nuvra-agent: download of opencode v%s failed (%s), falling back to bundled v%s\n",
                 version->c_str(), st.error().message().c_str(), pinned.c_str());
    return installBundled(progress);
}

}  // namespace opencode
