/*
 * Prepares and starts the engine for a terminal session. launch first strips the launcher's own
 * --key options. These put a key into the process environment before prepareRuntime runs, so the
 * sign-in gate already sees it. prepareRuntime then builds the engine path and the child
 * environment, and the remaining words go to the engine.
 */
#include "cli/launch.hpp"

#include <cstdio>

#include "auth/credentials.hpp"
#include "base/env.hpp"
#include "cli/commands.hpp"
#include "cli/session_gate.hpp"
#include "embedded/embedded.hpp"
#include "opencode/install.hpp"
#include "opencode/run.hpp"
#include "paths/paths.hpp"

namespace cli {

std::vector<std::string> extractInlineKey(const std::vector<std::string>& args) {
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A trailing "--key" with no value after it falls through to the else branch and is passed
        // on.
        if (arg == "--key" && i + 1 < args.size()) {
            base::setEnv("NUVRA_LLM_API_KEY", args[++i]);
        } else if (arg.starts_with("--key=")) {
            // substr(6) drops the six characters of "--key=": "--key=abc" sets "abc", and "--key="
            // sets an empty value.
            base::setEnv("NUVRA_LLM_API_KEY", arg.substr(6));
        } else {
            rest.push_back(arg);
        }
    }
    return rest;
}

base::Result<Runtime> prepareRuntime() {
    if (auto gate = ensureSession(); !gate) return base::fail(gate.error());

    auto creds = auth::Resolve();
    if (!creds) {
        // Only the missing-credential error is reworded into advice; any other error passes
        // through as it is.
        if (creds.error().is(auth::ErrNoCredentials))
            return base::fail("no gateway credential \u2014 run `nuvra-agent login`, or set NUVRA_LLM_API_KEY");
        return base::fail(creds.error());
    }

    auto engine = opencode::Ensure(stderr);
    if (!engine) return base::fail(engine.error());

    auto data = paths::DataDir();
    if (!data) return base::fail(data.error());
    auto managed = embedded::Materialize(*data);
    if (!managed) return base::fail(managed.error());

    Runtime rt{*engine, base::environ()};
    // Appended, not replaced: inherited entries of these names stay in front.
    rt.env.push_back("NUVRA_LLM_API_KEY=" + creds->LLMAPIKey);
    rt.env.push_back("XDG_CONFIG_HOME=" + managed->configHome);
    rt.env.push_back("OPENCODE_CONFIG=" + managed->configFile);
    return rt;
}

base::Status launch(const Args& args) {
    Args rest = extractInlineKey(args);
    auto rt = prepareRuntime();
    if (!rt) return base::fail(rt.error());
    return opencode::Run(rt->engine, rest, rt->env);
}

}  // namespace cli
