#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cli/commands.hpp"
#include "cli/launch.hpp"
#include "cli/surface.hpp"
#include "cli/update.hpp"
#include "gui/gui.hpp"

namespace cli {

namespace {
// The launcher's working directory, or "" when it cannot be told (removed, too long).
std::string workingDir() {
    std::string buf(256, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return std::string(buf.c_str());
        if (errno != ERANGE || buf.size() > (1u << 20)) return "";
        buf.resize(buf.size() * 2);
    }
}
}  // namespace

base::Status cmdUI(const Args& args) {
    Args rest = extractInlineKey(args);
    maybePromptUpdate();
    // Before any sign-in or engine installation: without the app they would be for nothing.
    if (!gui::Installed())
        return base::fail(
            "the GUI isn't installed \u2014 re-run the installer and choose the GUI, or fetch "
            "openwork-macos-x64.dmg from the download site into the gui/ data dir");
    auto rt = prepareRuntime();
    if (!rt) return base::fail(rt.error());

    std::vector<std::string> env = std::move(rt->env);
    env.push_back("OPENWORK_OPENCODE_BIN=" + rt->engine);
    env.push_back("OPENWORK_MANAGE_OPENCODE=1");
    env.push_back("OPENWORK_MANAGED_OPENCODE_CWD=" + workingDir());

    gui::CloseRunning();
    // Gives the closed copies time to let go before the new one starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::fputs("Launching OpenWork\u2026 (use `nuvra-agent tui` for the terminal UI)\n", stderr);
    return gui::Launch(env, rest);
}

base::Status noArgumentRoute() {
    // The preference is read only when there is a choice to make.
    if (gui::Installed() && !prefersTUI()) return cmdUI({});
    return launch({});
}

}  // namespace cli
