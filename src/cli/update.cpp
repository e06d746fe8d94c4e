/*
 * Implements the update command and the update prompt shown before the GUI starts. Both fetch the
 * latest release manifest with a timeout, compare it to the running version with IsNewer, get
 * consent, and call the platform's applyUpdate. applyUpdate in turn relies on downloadUpdate. The
 * command asks on standard input and can exit with status 10 for --check. The prompt asks through
 * a dialog and exits with status 0 after a successful update.
 */
#include "cli/update.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/options.hpp"
#include "base/proc.hpp"
#include "base/text.hpp"
#include "cli/commands.hpp"
#include "selfupdate/download.hpp"
#include "selfupdate/install.hpp"
#include "selfupdate/release.hpp"
#include "settings/settings.hpp"

namespace cli {

namespace {

constexpr auto kCommandManifestTimeout = std::chrono::seconds(15);
// The GUI waits for this before it starts, so an unreachable server costs little.
constexpr auto kPromptManifestTimeout = std::chrono::seconds(4);
// Scripts running --check read this exit status as "update available". It is passed to std::exit,
// so it bypasses the normal Status return path.
constexpr int kUpdateAvailableStatus = 10;
// A line longer than this is still consumed; only its start is looked at.
constexpr size_t kAnswerLimit = 4096;

std::string currentVersion() { return std::string(settings::version()); }

// Up to the next "\n" (consumed), or the end of input; a read error ends it too.
std::string readAnswerLine() {
    std::string line;
    char c;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') return line;
        if (line.size() < kAnswerLimit) line += c;
    }
}

}  // namespace

// base::quote wraps text that needs no escapes in exactly two quote characters. For example,
// "1.2.3" (5 bytes) quotes to 7 bytes and is returned as is. Any escape makes the result longer,
// so the quoted form is returned instead.
std::string shown(const std::string& text) {
    std::string quoted = base::quote(text);
    return quoted.size() == text.size() + 2 ? text : quoted;
}

// The package path is filled in before downloading, and dir is set once the folder exists. This
// lets the caller clean up the folder even when the download fails.
DownloadedUpdate downloadUpdate(const std::string& base, const std::string& version) {
    DownloadedUpdate d;
    auto dir = selfupdate::MakeUpdateDir();
    if (!dir) {
        d.status = base::fail(dir.error());
        return d;
    }
    d.dir = *dir;
    const std::string name = selfupdate::PackageName();
    d.package = base::joinPath({d.dir, name});
    std::fprintf(stderr, "Downloading nuvra-agent v%s...\n", shown(version).c_str());
    d.status = selfupdate::DownloadVerified(base, name, d.package, stderr);
    return d;
}

bool confirm() {
    std::string line = readAnswerLine();
    std::string_view rest = base::trimSpace(line);
    // With no blank in the rest, find_first_of returns npos and substr keeps the whole rest. So
    // "yes please" and "Y" both count as yes.
    std::string_view word = rest.substr(0, rest.find_first_of(" \t\r\v\f"));
    std::string answer = base::toLower(word);
    return answer == "y" || answer == "yes";
}

// Runs an AppleScript dialog with the message quoted. Both output streams are searched for the
// button name. A failure to run or a nonzero status, as when the dialog is cancelled, counts as
// no.
bool askYesNoDialog(const std::string& message) {
    std::string script = "display dialog " + base::quote(message) +
                         " buttons {\"Later\", \"Update now\"} default button \"Update now\" with title \"nuvra-agent\"";
    base::proc::RunOptions opts;
    opts.capture = true;
    auto ran = base::proc::run("osascript", {"osascript", "-e", script}, opts);
    if (!ran || ran->status != 0) return false;
    return ran->out.find("Update now") != std::string::npos || ran->err.find("Update now") != std::string::npos;
}

base::Status cmdUpdate(const Args& args) {
    base::OptionSet options("update");
    bool* check = options.flag("check", false, "only report whether an update is available (exit 10 if so)");
    bool* force = options.flag("force", false, "apply the latest release even if it doesn't look newer");
    bool* yes = options.flag("yes", false, "skip the confirmation prompt");
    options.parseOrExit(args);

    const std::string base = selfupdate::BaseURL();
    auto latest = selfupdate::LatestRelease(base, kCommandManifestTimeout);
    if (!latest) return base::fail(base::wrap("check for updates (" + base + ")", latest.error()));
    const std::string current = currentVersion();
    const bool newer = selfupdate::IsNewer(current, latest->version);

    if (*check && newer) {
        std::printf("update available: v%s -> v%s\n", current.c_str(), shown(latest->version).c_str());
        std::fflush(stdout);
        std::exit(kUpdateAvailableStatus);
    }
    // Reached either by --check when there is no newer release, or when the release is not newer
    // and --force is absent. With --force, a release that is not newer is still applied.
    if (*check || (!newer && !*force)) {
        std::printf("nuvra-agent is up to date (v%s).\n", current.c_str());
        return {};
    }
    if (!*yes) {
        // The version and URL come from the server side, so they pass through shown before
        // reaching the terminal.
        std::printf("Update nuvra-agent v%s -> v%s from %s? [y/N] ", current.c_str(), shown(latest->version).c_str(),
                    shown(base).c_str());
        std::fflush(stdout);
        if (!confirm()) {
            std::printf("Cancelled.\n");
            return {};
        }
    }
    return applyUpdate(base, latest->version);
}

// A manifest failure, a release that is not newer or a declined dialog all return silently, so the
// GUI command goes on. Only a failed update prints a message.
void maybePromptUpdate() {
    const std::string base = selfupdate::BaseURL();
    auto latest = selfupdate::LatestRelease(base, kPromptManifestTimeout);
    if (!latest) return;
    const std::string current = currentVersion();
    if (!selfupdate::IsNewer(current, latest->version)) return;
    std::string message =
        fmt::format("A new version of nuvra-agent is available (v{} -> v{}). Update now?", current, latest->version);
    if (!askYesNoDialog(message)) return;
    if (auto st = applyUpdate(base, latest->version); !st) {
        std::fprintf(stderr, "nuvra-agent: update failed: %s\n", st.error().message().c_str());
        return;
    }
    std::fflush(stdout);
    std::exit(0);
}

}  // namespace cli
