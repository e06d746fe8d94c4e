/*
 * Keeps the user's surface preference as one word in <data>/config/.surface. Reading never fails:
 * an unknown data directory, an unreadable file or any other content all mean no preference.
 * _set-surface lowercases its single argument. "auto" or "" removes the file, and "gui" or "tui"
 * is written with a newline.
 */
#include "cli/surface.hpp"

#include "base/fs.hpp"
#include "base/text.hpp"
#include "cli/commands.hpp"
#include "paths/paths.hpp"

namespace cli {

base::Result<std::string> surfacePath() {
    auto data = paths::DataDir();
    if (!data) return base::fail(data.error());
    return base::joinPath({*data, "config", ".surface"});
}

std::string preferredSurface() {
    auto path = surfacePath();
    if (!path) return "";
    auto content = base::readFile(*path);
    return content ? parseSurface(*content) : "";
}

std::string parseSurface(std::string_view content) {
    std::string value = base::toLower(base::trimSpace(content));
    // " TUI\n" gives "tui", while "both" gives "".
    return value == "gui" || value == "tui" ? value : "";
}

bool prefersTUI() { return preferredSurface() == "tui"; }

base::Status setSurface(const std::string& value) {
    auto path = surfacePath();
    if (!path) return base::fail(path.error());
    if (value.empty()) {
        if (auto st = base::removeFile(*path); !st) return base::fail(base::wrap("clear surface preference", st.error()));
        return {};
    }
    // The config directory may not exist yet on the first write.
    if (auto st = base::mkdirAll(base::dirName(*path), 0755); !st)
        return base::fail(base::wrap("create config home", st.error()));
    if (auto st = base::writeFile(*path, value + "\n", 0644); !st)
        return base::fail(base::wrap("write surface preference", st.error()));
    return {};
}

base::Status cmdSetSurface(const Args& args) {
    // Exactly one word is accepted; no words or two words give the usage error.
    if (args.size() != 1) return base::fail("usage: nuvra-agent _set-surface tui|gui|auto");
    std::string value = base::toLower(args[0]);
    // "AUTO" becomes "auto" here and clears the preference.
    if (value.empty() || value == "auto") return setSurface("");
    if (value == "gui" || value == "tui") return setSurface(value);
    return base::fail("unknown surface " + base::quote(value) + " (want tui, gui or auto)");
}

}  // namespace cli
