/*
 * Carries out the one-time adoption of personal agent and command folders into the managed engine
 * directory using symbolic links. A marker file records what was linked and stops later runs. The
 * order is: check the marker, resolve the personal directory, skip if it is the managed one, link
 * each asset folder (or only its missing entries), then write the marker. Any failure before the
 * marker is written leaves adoption to be retried on the next launch.
 */
#include "embedded/adoption.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/env.hpp"
#include "base/fs.hpp"
#include "base/time.hpp"
#include "embedded/embedded.hpp"

namespace embedded {

namespace {

// Interrupted calls are retried. Any other failure, including a dst that already exists, becomes
// an error naming both paths.
base::Status symlinkAt(const std::string& src, const std::string& dst) {
    while (::symlink(src.c_str(), dst.c_str()) != 0) {
        if (errno == EINTR) continue;
        return base::fail(base::Error::sys("symlink " + src + " " + dst, errno));
    }
    return {};
}

// realpath only succeeds for paths that exist, so a missing path is compared in its lexically
// cleaned form instead.
std::string resolvedOrClean(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
    return base::cleanPath(path);
}

bool isDir(const std::string& path) {
    auto st = base::statPath(path);
    return st && S_ISDIR(st->st_mode);
}

}  // namespace

// Precedence is the override variable, then XDG_CONFIG_HOME/opencode, then HOME/.config/opencode.
// For example, HOME=/home/u gives /home/u/.config/opencode.
base::Result<std::string> UserOpencodeDir() {
    if (auto dir = base::getEnv("NUVRA_AGENT_USER_OPENCODE_DIR"); !dir.empty()) return dir;
    if (auto xdg = base::getEnv("XDG_CONFIG_HOME"); !xdg.empty()) return base::joinPath({xdg, "opencode"});
    auto home = base::getEnv("HOME");
    if (home.empty()) return base::fail(base::wrap("resolve home dir", base::Error("$HOME is not defined")));
    return base::joinPath({home, ".config", "opencode"});
}

base::Status linkOrCopyDir(const std::string& src, const std::string& dst) { return symlinkAt(src, dst); }

base::Status linkOrCopyFile(const std::string& src, const std::string& dst) { return symlinkAt(src, dst); }

bool sameDir(const std::string& a, const std::string& b) { return resolvedOrClean(a) == resolvedOrClean(b); }

// Entries already present in dst are skipped. The first link failure stops the loop, and earlier
// links stay in place. Because no marker is written in that case, the next run retries and skips
// the entries already linked.
base::Result<std::vector<std::string>> adoptEntries(const std::string& src, const std::string& dst) {
    auto names = base::listDir(src);
    if (!names) return base::fail(names.error());
    if (auto made = base::mkdirAll(dst, 0755); !made) return base::fail(made.error());
    std::vector<std::string> linked;
    for (const auto& name : *names) {
        const std::string target = base::joinPath({dst, name});
        if (base::exists(target)) continue;
        const std::string source = base::joinPath({src, name});
        auto st = base::lstatPath(source);
        bool dir = st && S_ISDIR(st->st_mode);
        if (auto made = dir ? linkOrCopyDir(source, target) : linkOrCopyFile(source, target); !made)
            return base::fail(made.error());
        linked.push_back(name);
    }
    return linked;
}

base::Status writeAssetsMarker(const std::string& path, const std::vector<std::string>& adopted) {
    nlohmann::ordered_json marker;
    marker["time"] = base::formatRFC3339(base::now());
    marker["adopted"] = nlohmann::ordered_json::array();
    for (const auto& entry : adopted) marker["adopted"].push_back(entry);
    // File names need not be UTF-8; such bytes become U+FFFD rather than
    // blocking the marker, which would re-run adoption on every launch.
    const std::string text = marker.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    if (auto written = base::writeFile(path, text, 0644); !written)
        return base::fail(base::wrap("write adoption marker", written.error()));
    return {};
}

base::Status importUserAssets(const std::string& configHome, const std::string& managedDir) {
    const std::string markerPath = base::joinPath({configHome, ".user-assets-imported"});
    // Only a missing marker allows adoption to run. Any other stat error is reported rather than
    // treated as absent.
    if (auto st = base::statPath(markerPath); st) return {};
    else if (!st.error().notExist()) return base::fail(base::wrap("stat adoption marker", st.error()));

    auto personal = UserOpencodeDir();
    if (!personal) return base::fail(personal.error());
    // The user pointed the personal directory at the managed one: nothing to
    // bring over, and no marker, so a later change of mind still adopts.
    if (sameDir(*personal, managedDir)) return {};

    std::vector<std::string> adopted;
    // Personal folders that do not exist are skipped. A whole linked folder is recorded as
    // "agents/", while a single linked entry is recorded as "agents/x.md".
    for (std::string_view name : userAssetDirs) {
        const std::string src = base::joinPath({*personal, name});
        if (!isDir(src)) continue;
        const std::string dst = base::joinPath({managedDir, name});
        if (!base::exists(dst)) {
            if (auto linked = linkOrCopyDir(src, dst); !linked)
                return base::fail(base::wrap("adopt " + std::string(name), linked.error()));
            adopted.push_back(std::string(name) + "/");
            continue;
        }
        auto entries = adoptEntries(src, dst);
        if (!entries) return base::fail(base::wrap("adopt " + std::string(name), entries.error()));
        for (const auto& entry : *entries) adopted.push_back(std::string(name) + "/" + entry);
    }
    // The marker is written even when nothing was adopted, so the scan does not repeat.
    return writeAssetsMarker(markerPath, adopted);
}

}  // namespace embedded
