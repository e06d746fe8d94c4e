#include "embedded/materialize.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <vector>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "embedded/adoption.hpp"
#include "embedded/payload.hpp"

namespace embedded {

namespace {

constexpr std::string_view userConfigStub = "{\n  \"$schema\": \"https://opencode.ai/config.json\"\n}\n";
constexpr std::string_view instructionsPlaceholder = "__NUVRA_INSTRUCTIONS__";

// As mkdirAll, but the folders it creates below `root` get exactly 0755. Under
// a umask such as 077 they would otherwise come out 0700, never match the mode
// the managed directory is checked against, and be rebuilt on every launch,
// leaving a moment in which another launch finds them empty.
base::Status mkdirManaged(const std::string& dir, const std::string& root) {
    std::vector<std::string> missing;
    for (std::string d = dir; d.size() > root.size() && !base::exists(d); d = base::dirName(d)) missing.push_back(d);
    if (auto made = base::mkdirAll(dir, 0755); !made) return made;
    for (const auto& d : missing)
        if (::chmod(d.c_str(), 0755) != 0) return base::fail(base::Error::sys("chmod " + d, errno));
    return {};
}

// Leaves the managed directory holding nothing but the files about to be
// written. A directory in the expected shape is emptied in place and files that
// will be rewritten with the same bytes stay: removing and recreating the
// directory on every launch costs more than the rest of a warm launch together.
// The result on disk is the same as starting from an empty directory.
base::Status resetManagedDir(const std::string& dir, const std::string& dataDir,
                             std::initializer_list<std::string_view> keep) {
    auto st = base::lstatPath(dir);
    if (st && S_ISDIR(st->st_mode) && (st->st_mode & 07777) == 0755) {
        auto names = base::listDir(dir);
        if (!names) return base::fail(base::wrap("clear managed dir", names.error()));
        for (const auto& name : *names) {
            const std::string path = base::joinPath({dir, name});
            auto entry = base::lstatPath(path);
            bool kept = entry && S_ISREG(entry->st_mode) && (entry->st_mode & 07777) == 0644 &&
                        std::find(keep.begin(), keep.end(), name) != keep.end();
            if (kept) continue;
            if (auto removed = base::removeAll(path); !removed)
                return base::fail(base::wrap("clear managed dir", removed.error()));
        }
        return {};
    }
    if (auto cleared = base::removeAll(dir); !cleared) return base::fail(base::wrap("clear managed dir", cleared.error()));
    if (auto made = mkdirManaged(dir, dataDir); !made) return base::fail(base::wrap("create managed dir", made.error()));
    return {};
}

}  // namespace

base::Status copyEmbed(std::string_view payloadPath, const std::string& dest) {
    auto bytes = readPayload(payloadPath);
    if (!bytes) return base::fail(base::wrap(fmt::format("read embedded {}", payloadPath), bytes.error()));
    if (auto made = base::mkdirAll(base::dirName(dest), 0755); !made) return base::fail(made.error());
    if (auto written = base::writeFileIfDifferent(dest, *bytes, 0644); !written)
        return base::fail(base::wrap("write " + dest, written.error()));
    return {};
}

base::Result<Materialized> materialize(const std::string& dataDir, std::FILE* warnings) {
    const std::string configHome = base::joinPath({dataDir, "config"});
    const std::string engineDir = base::joinPath({configHome, "opencode"});
    if (auto made = mkdirManaged(base::joinPath({engineDir, "themes"}), dataDir); !made)
        return base::fail(base::wrap("create config home", made.error()));

    if (auto s = copyEmbed("payload/config-dir/themes/nuvra.json", base::joinPath({engineDir, "themes", "nuvra.json"})); !s)
        return base::fail(s.error());
    // The engine takes the theme from its TUI settings file and no longer from
    // "theme" in the configuration; without this file the theme is never shown.
    if (auto s = copyEmbed("payload/config-dir/tui.json", base::joinPath({engineDir, "tui.json"})); !s)
        return base::fail(s.error());

    const std::string userConfig = base::joinPath({engineDir, "opencode.json"});
    if (auto st = base::statPath(userConfig); !st) {
        if (!st.error().notExist()) return base::fail(base::wrap("stat user config", st.error()));
        // Created only where nothing stands: a dangling link is the user's
        // entry too, and the stub must not appear wherever it points.
        if (auto written = base::writeNewFile(userConfig, userConfigStub, 0644);
            !written && written.error().sysErrno() != EEXIST)
            return base::fail(base::wrap("write user config stub", written.error()));
    }

    if (auto adopted = importUserAssets(configHome, engineDir); !adopted)
        fmt::print(warnings, "nuvra-agent: could not adopt personal opencode agents: {}\n", adopted.error().message());

    const std::string managedDir = base::joinPath({dataDir, "runtime"});
    if (auto reset = resetManagedDir(managedDir, dataDir, {"NUVRA.md", "opencode.json"}); !reset)
        return base::fail(reset.error());

    const std::string rulesFile = base::joinPath({managedDir, "NUVRA.md"});
    if (auto s = copyEmbed("payload/NUVRA.md", rulesFile); !s) return base::fail(s.error());

    auto templ = readPayload("payload/opencode.json");
    if (!templ) return base::fail(templ.error());
    const std::string config = base::replaceAll(*templ, instructionsPlaceholder, rulesFile);

    const std::string configFile = base::joinPath({managedDir, "opencode.json"});
    if (auto written = base::writeFileIfDifferent(configFile, config, 0644); !written)
        return base::fail(base::wrap("write managed config", written.error()));
    if (auto written = base::writeFileIfDifferent(base::joinPath({engineDir, "config.json"}), config, 0644); !written)
        return base::fail(base::wrap("write managed config.json", written.error()));

    return Materialized{configHome, configFile};
}

base::Result<Materialized> Materialize(const std::string& dataDir) { return materialize(dataDir, stderr); }

}  // namespace embedded
