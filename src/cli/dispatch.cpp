/*
 * Routes the command-line words to a handler and turns its status into the process outcome. The
 * first word is looked up in a fixed table. A match gets either the remaining words or nothing,
 * and a miss hands every word, the first included, to launch. Each path ends in exitOn.
 */
#include "cli/dispatch.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "cli/commands.hpp"

namespace cli {

namespace {

// Decides which of a row's two function pointers is called: Rest passes the words after the name,
// Nothing passes none.
enum class Takes { Rest, Nothing };

// A table row; only the pointer that matches takes is set, the other is null.
struct Command {
    std::string_view name;
    Takes takes;
    base::Status (*withArgs)(const Args&);
    base::Status (*withoutArgs)();
};

base::Status usage() {
    printUsage();
    return {};
}
base::Status version() {
    printVersion();
    return {};
}
// Answers the retired names with success and no output.
base::Status nothing() { return {}; }

// Matched against the first argument exactly: whole word, case-sensitive.
constexpr Command kCommands[] = {
    {"-h", Takes::Nothing, nullptr, usage},
    {"--help", Takes::Nothing, nullptr, usage},
    {"help", Takes::Nothing, nullptr, usage},
    {"ui", Takes::Rest, cmdUI, nullptr},
    {"gui", Takes::Rest, cmdUI, nullptr},
    {"tui", Takes::Rest, launch, nullptr},
    {"login", Takes::Rest, cmdLogin, nullptr},
    {"logout", Takes::Nothing, nullptr, cmdLogout},
    {"update", Takes::Rest, cmdUpdate, nullptr},
    {"doctor", Takes::Nothing, nullptr, cmdDoctor},
    {"version", Takes::Nothing, nullptr, version},
    {"uninstall", Takes::Rest, cmdUninstall, nullptr},
    {"_remove-gui", Takes::Nothing, nullptr, cmdRemoveGUI},
    {"_set-surface", Takes::Rest, cmdSetSurface, nullptr},
    // Kept so that older installers and scripts calling them still succeed.
    {"_finish", Takes::Nothing, nullptr, nothing},
    {"ensure-path", Takes::Nothing, nullptr, nothing},
    {"_tidy-openwork", Takes::Nothing, nullptr, nothing},
    {"_uninstall-cleanup", Takes::Nothing, nullptr, nothing},
};

}  // namespace

void exitOn(const base::Status& result) {
    if (result) return;
    // Standard output is flushed first so that anything already printed appears before the error
    // line.
    std::fflush(stdout);
    std::fprintf(stderr, "nuvra-agent: %s\n", result.error().message().c_str());
    std::exit(1);
}

void dispatch(const std::vector<std::string>& args) {
    if (args.empty()) {
        exitOn(noArgumentRoute());
        return;
    }
    for (const Command& cmd : kCommands) {
        // The first row with exactly this name wins.
        if (args[0] != cmd.name) continue;
        // The command name is dropped: for "login --key K" the handler gets {"--key", "K"}.
        if (cmd.takes == Takes::Rest) exitOn(cmd.withArgs(Args(args.begin() + 1, args.end())));
        else exitOn(cmd.withoutArgs());
        return;
    }
    // An unknown first word is not an error: "foo bar" reaches launch as {"foo", "bar"}.
    exitOn(launch(args));
}

}  // namespace cli
