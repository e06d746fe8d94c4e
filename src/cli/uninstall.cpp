/*
 * Implements the uninstall command. It gathers a plan of the config directory, data directory,
 * running executable and conversation history, then prints what will go to standard error. Unless
 * -y is given, it asks for confirmation on a terminal. When the GUI is installed and the session
 * is interactive, it asks a second question about the history. It then removes the directories,
 * the GUI, the binary and the installer receipt in that order. Directory failures are collected
 * and returned together at the end, so they never stop the later steps.
 */
#include "cli/uninstall.hpp"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "base/exec_path.hpp"
#include "base/fs.hpp"
#include "base/options.hpp"
#include "base/terminal.hpp"
#include "base/text.hpp"
#include "cli/commands.hpp"
#include "cli/sessions.hpp"
#include "gui/gui.hpp"
#include "paths/paths.hpp"

namespace cli {

namespace {

constexpr const char* kGUIHint =
    "drag /Applications/OpenWork.app to the Trash (re-run with sudo to remove it automatically)";

// A failed lookup becomes an empty string, which both printListing and removeDirs skip, so a
// directory that cannot be resolved is left alone without an error.
std::string orEmpty(const base::Result<std::string>& dir) { return dir ? *dir : std::string(); }

// An empty path means there is nothing to list or remove. removeHistory is decided only after
// confirmation, from --remove-sessions or the second prompt.
struct Plan {
    std::string config, data, binary;
    SessionHistory history;
    bool removeHistory = false;
};

// The history line depends on the same flags that cmdUninstall later uses to decide its fate. It
// is listed only with --remove-sessions. A separate question is promised only when the GUI is
// installed and the session is interactive. In every other case the user is warned that the
// history stays.
void printListing(const Plan& p, bool removeSessions, bool guiInstalled, bool interactive) {
    std::fputs("This will remove nuvra-agent:\n", stderr);
    if (!p.config.empty()) std::fprintf(stderr, "  config (credentials + session):  %s\n", p.config.c_str());
    if (!p.data.empty()) std::fprintf(stderr, "  data (opencode, config + your MCP servers): %s\n", p.data.c_str());
    if (auto gui = gui::Locate(); !gui.empty()) std::fprintf(stderr, "  OpenWork GUI:                     %s\n", gui.c_str());
    if (!p.binary.empty()) std::fprintf(stderr, "  binary:                           %s\n", p.binary.c_str());
    // With no history on disk, none of the three history notes is printed.
    if (!p.history.exists) return;
    if (removeSessions) {
        std::fprintf(stderr, "  conversation history:             %s (%s)\n", p.history.path.c_str(),
                     humanSize(p.history.size).c_str());
    } else if (guiInstalled && interactive) {
        std::fputs("\nYou will be asked separately about your conversation history.\n", stderr);
    } else {
        std::fputs("\nIt will NOT remove your conversation history (opencode's session data),\n"
                   "which may be shared with a personal opencode install. --remove-sessions deletes it.\n",
                   stderr);
    }
}

// Removes each non-empty path in turn; the failures come back as "path: error".
std::vector<std::string> removeDirs(const std::vector<std::string>& dirs) {
    std::vector<std::string> failures;
    for (const std::string& dir : dirs) {
        if (dir.empty()) continue;
        if (auto st = base::removeAll(dir); !st) failures.push_back(dir + ": " + st.error().message());
        else std::fprintf(stderr, "removed %s\n", dir.c_str());
    }
    return failures;
}

// Three outcomes are possible. A failed removal prints the manual hint. A reported removal is
// checked again with Locate, and if a copy is still found it is reported with the hint. A
// successful status with nothing removed prints nothing.
void removeGUI() {
    auto removal = gui::Uninstall();
    if (!removal.status) {
        std::fprintf(stderr, "could not remove OpenWork automatically (%s) \u2014 %s\n",
                     removal.status.error().message().c_str(), kGUIHint);
    } else if (removal.removed) {
        if (auto still = gui::Locate(); !still.empty())
            std::fprintf(stderr, "OpenWork is still installed at %s \u2014 %s\n", still.c_str(), kGUIHint);
        else std::fputs("removed OpenWork GUI\n", stderr);
    }
}

void removeBinary(const std::string& binary) {
    if (binary.empty()) return;
    if (auto st = base::removeFile(binary); !st)
        std::fprintf(stderr, "\nCould not remove the binary (%s) \u2014 delete it manually: %s\n",
                     st.error().message().c_str(), binary.c_str());
    else std::fprintf(stderr, "removed %s\n", binary.c_str());
}

// For example, {"a: e1", "b: e2"} gives "a: e1\n  b: e2". With the prefix added by the caller,
// each failure sits on its own indented line.
std::string joinFailures(const std::vector<std::string>& failures) {
    std::string out;
    for (const auto& f : failures) out += (out.empty() ? "" : "\n  ") + f;
    return out;
}

}  // namespace

// The answer is trimmed and lowercased, so " Yes " counts as yes, while "yep" or an empty line
// counts as no.
bool readYes(int fd) {
    auto line = base::terminal::readLine(fd);
    if (!line) return false;
    std::string answer = base::toLower(base::trimSpace(*line));
    return answer == "y" || answer == "yes";
}

base::Status cmdUninstall(const Args& args) {
    base::OptionSet options("uninstall");
    bool* yes = options.flag("y", false, "skip the confirmation prompts (keeps the conversation history)");
    bool* removeSessions =
        options.flag("remove-sessions", false, "also delete the conversation history, without asking");
    options.parseOrExit(args);

    // This must run before ConfigDir, DataDir and sessionHistory, so that under sudo they resolve
    // inside the invoking user's home and not root's.
    adjustHomeForSudo();
    Plan p;
    p.config = orEmpty(paths::ConfigDir());
    p.data = orEmpty(paths::DataDir());
    p.binary = base::executablePath();
    p.history = sessionHistory();
    bool guiInstalled = gui::Installed();
    // Interactive is false both with -y and when standard input is not a terminal. Either way, the
    // second history prompt can never appear.
    bool interactive = !*yes && base::terminal::isTerminalFd(STDIN_FILENO);

    printListing(p, *removeSessions, guiInstalled, interactive);

    if (!*yes) {
        // Without -y and without a terminal there is no way to confirm, so nothing is removed and
        // an error is returned.
        if (!interactive) return base::fail("refusing to uninstall without confirmation \u2014 re-run with -y");
        std::fputs("\nProceed? [y/N] ", stderr);
        std::fflush(stderr);
        if (!readYes(STDIN_FILENO)) {
            std::fputs("Aborted.\n", stderr);
            // Declining is not an error, so the command reports success with nothing removed.
            return {};
        }
    }

    // --remove-sessions deletes the history without asking. Otherwise the history is asked about
    // only when the GUI is installed and the session is interactive, and is kept in every other
    // case.
    p.removeHistory = p.history.exists && *removeSessions;
    if (p.history.exists && !*removeSessions && guiInstalled && interactive) {
        std::fprintf(stderr, "\n%s\nDelete it? [y/N] ", sessionQuestion(p.history.path, p.history.size).c_str());
        std::fflush(stderr);
        p.removeHistory = readYes(STDIN_FILENO);
    }

    std::vector<std::string> dirs{p.config, p.data};
    if (p.removeHistory) dirs.push_back(p.history.path);
    // Directory failures are only collected here, so the GUI, binary and receipt steps still run.
    auto failures = removeDirs(dirs);
    removeGUI();
    removeBinary(p.binary);
    forgetReceipt();

    // On failure, the kept-history note and the final success line are both skipped.
    if (!failures.empty()) return base::fail("some items could not be removed:\n  " + joinFailures(failures));
    if (p.history.exists && !p.removeHistory)
        std::fprintf(stderr, "\nKept your conversation history in %s.\n", p.history.path.c_str());
    std::fputs("\nnuvra-agent uninstalled.\n", stderr);
    return {};
}

}  // namespace cli
