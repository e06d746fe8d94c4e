/*
 * Holds the command-line help text as one fixed string and prints it to standard output.
 */
#include <cstdio>

#include "cli/commands.hpp"

namespace cli {

namespace {
// The em dash escape becomes UTF-8 bytes at compile time. The column alignment of the descriptions
// is kept by hand inside the literal, so new lines must be padded to match.
constexpr char kUsage[] =
    "nuvra-agent \u2014 Nuvra's AI coding agent (opencode + Nuvra LLM gateway)\n"
    "\n"
    "Usage:\n"
    "  nuvra-agent                 start the agent (GUI if installed, else the TUI)\n"
    "  nuvra-agent tui                 start the terminal UI (force, even if GUI installed)\n"
    "  nuvra-agent ui                  start the OpenWork desktop GUI (if installed)\n"
    "  nuvra-agent --key KEY ...   use KEY as the gateway credential, skip sign-in\n"
    "  nuvra-agent login [--key KEY]   sign in via Microsoft Entra (or store a key)\n"
    "  nuvra-agent logout              clear the session and stored key\n"
    "  nuvra-agent uninstall [-y]      remove config, data, and the binary\n"
    "  nuvra-agent doctor              check session, credentials, gateway\n"
    "  nuvra-agent update [--check]    update nuvra-agent to the latest release\n"
    "  nuvra-agent version             show wrapper + opencode versions\n"
    "  nuvra-agent help                show this help\n"
    "\n"
    "The TUI and GUI share the same opencode binary, config, and credentials.\n"
    "Any other arguments are passed through to opencode\n"
    "(e.g. nuvra-agent run \"...\", nuvra-agent serve). For opencode's own help,\n"
    "run: nuvra-agent run --help\n"
    "\n"
    "Environment:\n"
    "  NUVRA_LLM_API_KEY       gateway key (skips sign-in, like --key)\n"
    "  NUVRA_AGENT_SKIP_AUTH   skip the sign-in gate (automation)\n";
}  // namespace

// fputs adds no newline of its own, and the text already ends with one.
void printUsage() { std::fputs(kUsage, stdout); }

}  // namespace cli
