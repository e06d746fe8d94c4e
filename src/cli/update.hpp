#pragma once

#include <string>

#include "base/error.hpp"

// The update prompt the GUI command shows first: when the release server
// offers a newer release and the user accepts, the update is applied and the
// process ends with status 0; otherwise it returns and the command goes on.
namespace cli {

void maybePromptUpdate();

// Reads one line of standard input: yes exactly when its first word is "y" or
// "yes" in any letter case; an empty line, end of input or a read error is no.
bool confirm();

// The dialog's answer: true only when `osascript` ran, succeeded and reported
// the "Update now" button. Without `osascript` (as off macOS) the answer is no.
bool askYesNoDialog(const std::string& message);

// Downloads and verifies this platform's release package for `version` and
// installs it (the platform's file: the installer on macOS, replacing the
// running executable elsewhere).
base::Status applyUpdate(const std::string& base, const std::string& version);

// The platform's release package for `version`, verified, in a new update
// folder. `dir` is empty when no folder could be made; `status` is the first failure.
struct DownloadedUpdate {
    std::string dir;
    std::string package;
    base::Status status;
};
DownloadedUpdate downloadUpdate(const std::string& base, const std::string& version);

// `text` as it may reach a terminal: unchanged when it holds nothing but
// printable UTF-8 other than quotes and backslashes, else quoted with escapes.
std::string shown(const std::string& text);

}  // namespace cli
