/*
 * Runs the doctor's health checks and prints one aligned line per result. A Report writes the
 * lines and remembers whether any of them failed. runDoctor calls the checks in a fixed order,
 * passing the key and engine path found by earlier checks to the agent and gateway checks, which
 * are skipped when those came back empty. Only a FAIL line makes the run return an error; an "ok"
 * line may still describe trouble, such as agents that could not be listed.
 */
#include "cli/doctor.hpp"

#include "auth/credentials.hpp"
#include "auth/gateway.hpp"
#include "auth/session.hpp"
#include "base/env.hpp"
#include "base/fs.hpp"
#include "base/time.hpp"
#include "cli/commands.hpp"
#include "cli/surface.hpp"
#include "gui/gui.hpp"
#include "opencode/install.hpp"
#include "opencode/version.hpp"
#include "paths/paths.hpp"
#include "settings/settings.hpp"

namespace cli {

namespace {

// Writes to a stream it does not own; failed_ stays true once any fail is recorded.
class Report {
public:
    explicit Report(std::FILE* out) : out_(out) {}
    void ok(const char* label, const std::string& detail) { line("ok", label, detail); }
    void fail(const char* label, const std::string& detail) {
        failed_ = true;
        line("FAIL", label, detail);
    }
    bool failed() const { return failed_; }

private:
    void line(const char* status, const char* label, const std::string& detail) {
        // Pads the status to 4 columns and the label to 22 so the details line up, e.g. "ok
        // gateway                <url>".
        std::fprintf(out_, "%-4s %-22s %s\n", status, label, detail.c_str());
    }
    std::FILE* out_;
    bool failed_ = false;
};

// Joins with ", ": {"build", "plan"} gives "build, plan", and an empty list gives "".
template <class T>
std::string joined(const T& items) {
    std::string out;
    for (const auto& s : items) {
        if (!out.empty()) out += ", ";
        out += s;
    }
    return out;
}

void checkSession(Report& r) {
    // With the skip variable set, the saved session is not read at all.
    if (!base::getEnv("NUVRA_AGENT_SKIP_AUTH").empty()) {
        r.ok("session", "auth gate skipped (NUVRA_AGENT_SKIP_AUTH set)");
        return;
    }
    auto loaded = auth::LoadSession();
    // A load error is treated like no session, so it shows as "not signed in" rather than as the
    // error's message.
    auth::Session s = loaded ? *loaded : auth::Session{};
    if (!s.Valid()) {
        r.fail("session", "not signed in \u2014 run `nuvra-agent login`");
        return;
    }
    r.ok("session", (s.Email.empty() ? std::string("signed in") : s.Email) + ", valid until " +
                        base::formatLocalMinute(s.ExpiresAt));
}

// The resolved key, or "" when there is none.
std::string checkCredentials(Report& r) {
    auto creds = auth::Resolve();
    if (!creds) {
        r.fail("credentials", creds.error().message());
        return "";
    }
    // The source is told from the environment variable alone; otherwise the stored file's path is
    // shown, empty when it cannot be found.
    if (!base::getEnv("NUVRA_LLM_API_KEY").empty()) {
        r.ok("credentials", "from NUVRA_LLM_API_KEY environment variable");
    } else {
        auto path = auth::CredentialsPath();
        r.ok("credentials", "per-user key at " + (path ? *path : std::string()));
    }
    return creds->LLMAPIKey;
}

// The installed engine's path, or "" when there is none to ask.
std::string checkEngine(Report& r) {
    auto version = opencode::ResolveVersion(stderr);
    if (!version) {
        r.fail("opencode version", version.error().message());
        return "";
    }
    auto path = opencode::BinaryPath(*version);
    if (!path) {
        r.fail("opencode cache", path.error().message());
        return "";
    }
    // A binary not yet downloaded is not a failure, but "" is returned so the agent check is
    // skipped.
    if (!base::statPath(*path)) {
        r.ok("opencode cache", "not downloaded yet (v" + *version + " fetches on first run)");
        return "";
    }
    r.ok("opencode cache", *path);
    return *path;
}

void checkSurface(Report& r) {
    if (preferredSurface() == "tui") {
        r.ok("default surface", "terminal UI (installed with --no-gui)");
    } else if (auto gui = gui::Locate(); !gui.empty()) {
        r.ok("default surface", "OpenWork GUI (" + gui + ") \u2014 `nuvra-agent tui` for the terminal");
    } else {
        r.ok("default surface", "terminal UI (no GUI installed)");
    }
}

// Enumeration errors and unparsable output are reported as ok; only personal agents the engine
// does not see fail the run.
void checkAgents(Report& r, const std::string& engine) {
    auto names = listOpencodeAgents(engine);
    if (!names) {
        r.ok("agents", "could not enumerate (" + names.error().message() + ")");
        return;
    }
    if (names->empty()) {
        r.ok("agents", "could not parse `opencode agent list` output");
        return;
    }
    r.ok("agents", joined(*names));
    auto hidden = hiddenUserAgents(*names);
    if (hidden.empty()) return;
    auto data = paths::DataDir();
    // Falls back to a placeholder path when the data directory is unknown.
    std::string agentsDir = data ? base::joinPath({*data, "config", "opencode", "agents"}) + "/"
                                 : std::string("<data>/config/opencode/agents/");
    r.fail("personal agents", joined(hidden) +
                                  " defined in your own opencode config but not visible here \u2014 copy or symlink "
                                  "them into " +
                                  agentsDir);
}

void checkGatewayKey(Report& r, const std::string& key) {
    if (auto st = auth::checkGateway(key); !st) r.fail("gateway", st.error().message());
    else r.ok("gateway", std::string(settings::gatewayURL()));
}

}  // namespace

base::Status runDoctor(std::FILE* out) {
    Report r(out);
    checkSession(r);
    std::string key = checkCredentials(r);
    std::string engine = checkEngine(r);
    checkSurface(r);
    if (!engine.empty()) checkAgents(r, engine);
    if (!key.empty()) checkGatewayKey(r, key);
    // Flushed so that the whole report appears before exitOn prints the error line.
    std::fflush(out);
    if (r.failed()) return base::fail("some checks failed");
    return {};
}

base::Status cmdDoctor() { return runDoctor(stdout); }

}  // namespace cli
