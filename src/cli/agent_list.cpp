/*
 * Asks an engine binary for its agents and extracts their names. listOpencodeAgents runs "<engine>
 * agent list" with the environment built by agentListEnv, a time limit, captured output and its
 * own process group, then hands standard output to parseAgentList. hiddenUserAgents compares that
 * list with the agent names from embedded data and keeps those the engine did not list.
 */
#include <algorithm>

#include "base/env.hpp"
#include "base/fs.hpp"
#include "base/proc.hpp"
#include "base/text.hpp"
#include "cli/doctor.hpp"
#include "embedded/embedded.hpp"
#include "paths/paths.hpp"

namespace cli {

namespace {

std::string describeEnd(const base::proc::RunResult& r, std::chrono::milliseconds timeout) {
    // Whole seconds by integer division: a 1500 ms limit reads "1s".
    if (r.timedOut) return "timed out after " + std::to_string(timeout.count() / 1000) + "s";
    if (r.signal) return "killed by signal " + std::to_string(r.signal);
    return "exit status " + std::to_string(r.status);
}

}  // namespace

// Drops both configuration variables from the launcher's environment, then points the config home
// at "config" under the data directory and, only when the managed runtime file exists, the config
// variable at it. Without a data directory both stay unset.
std::vector<std::string> agentListEnv() {
    std::vector<std::string> env;
    for (auto& entry : base::environ())
        if (!base::hasPrefix(entry, "OPENCODE_CONFIG=") && !base::hasPrefix(entry, "XDG_CONFIG_HOME="))
            env.push_back(std::move(entry));
    auto data = paths::DataDir();
    if (!data) return env;
    env.push_back("XDG_CONFIG_HOME=" + base::joinPath({*data, "config"}));
    std::string managed = base::joinPath({*data, "runtime", "opencode.json"});
    if (base::statPath(managed)) env.push_back("OPENCODE_CONFIG=" + managed);
    return env;
}

base::Result<std::vector<std::string>> listOpencodeAgents(const std::string& engine,
                                                          std::chrono::milliseconds timeout) {
    base::proc::RunOptions opts;
    opts.env = agentListEnv();
    opts.searchPath = false;
    opts.timeout = timeout;
    opts.capture = true;
    // On timeout the whole group is killed, so helpers the engine started do not keep the pipes
    // open.
    opts.ownGroup = true;
    auto ran = base::proc::run(engine, {engine, "agent", "list"}, opts);
    if (!ran) return base::fail(ran.error());
    // A timeout or nonzero exit becomes a text error; whatever output came is discarded.
    if (ran->timedOut || ran->status != 0) return base::fail(describeEnd(*ran, timeout));
    return parseAgentList(ran->out);
}

std::vector<std::string> parseAgentList(std::string_view output) {
    std::vector<std::string> names;
    for (const auto& raw : base::split(output, '\n')) {
        // Indented lines are skipped; a kept line looks like "alpha (beta)", whose text before "
        // (" must hold no blank and becomes the name "alpha".
        if (raw.empty() || raw.front() == ' ' || raw.front() == '\t') continue;
        std::string_view line = base::trimSpace(raw);
        size_t open = line.find(" (");
        if (open == std::string_view::npos) continue;
        std::string_view rest = line.substr(open + 2);
        if (rest.empty() || rest.back() != ')') continue;
        std::string_view name = line.substr(0, open);
        if (name.find_first_of(" \t") != std::string_view::npos) continue;
        names.emplace_back(name);
    }
    return names;
}

std::vector<std::string> hiddenUserAgents(const std::vector<std::string>& listed) {
    // An empty listing yields no hidden names, as do unavailable embedded names.
    if (listed.empty()) return {};
    auto personal = embedded::UserAgentNames();
    if (!personal) return {};
    std::vector<std::string> hidden;
    for (const auto& name : *personal)
        if (std::find(listed.begin(), listed.end(), name) == listed.end()) hidden.push_back(name);
    return hidden;
}

}  // namespace cli
