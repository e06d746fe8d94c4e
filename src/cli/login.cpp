/*
 * Implements login in two ways. Without --key it runs the sign-in from session_gate. With --key it
 * stores a key, given inline or typed at a prompt, and then checks it against the gateway. A
 * successful sign-in, and a key that passes the check, are followed by writing the managed engine
 * configuration; a failure there only warns.
 */
#include "cli/login.hpp"

#include <unistd.h>

#include "auth/credentials.hpp"
#include "auth/gateway.hpp"
#include "base/http.hpp"
#include "base/terminal.hpp"
#include "base/text.hpp"
#include "cli/commands.hpp"
#include "cli/session_gate.hpp"
#include "embedded/embedded.hpp"
#include "paths/paths.hpp"

namespace cli {

namespace {

void materializeOrWarn() {
    if (auto st = materializeConfig(); !st)
        std::fprintf(stderr, "warning: could not write opencode config: %s\n", st.error().message().c_str());
}

}  // namespace

bool isKeyFlagSet(const base::OptionSet& options) { return options.wasSet("key"); }

// The prompt goes to the given stream, so it stays off standard output.
base::Result<std::string> promptKey(int in, std::FILE* prompt) {
    std::fputs("Nuvra LLM gateway API key: ", prompt);
    std::fflush(prompt);
    if (base::terminal::isTerminalFd(in)) {
        auto line = base::terminal::readLineNoEcho(in);
        // The user's Enter is not echoed, so the line break is printed here.
        std::fputs("\n", prompt);
        if (!line) return base::fail(line.error());
        return std::string(base::trimSpace(*line));
    }
    auto line = base::terminal::readLine(in);
    if (!line) return base::fail(line.error());
    return std::string(base::trimSpace(*line));
}

base::Result<std::string> promptKey() { return promptKey(STDIN_FILENO, stderr); }

base::Status materializeConfig() {
    auto data = paths::DataDir();
    if (!data) return base::fail(data.error());
    auto written = embedded::Materialize(*data);
    if (!written) return base::fail(written.error());
    return {};
}

base::Status cmdLogin(const Args& args) {
    base::OptionSet options("login");
    std::string* keyOption =
        options.text("key", "", "store a gateway API key directly instead of signing in via authentik");
    options.parseOrExit(args);

    // A --key given with an empty value still counts as set and leads to the prompt below, not to
    // the sign-in.
    if (!isKeyFlagSet(options)) {
        if (auto st = doLogin(base::Context::background()); !st) return st;
        materializeOrWarn();
        return {};
    }

    std::string key(base::trimSpace(*keyOption));
    if (key.empty()) {
        auto prompted = promptKey();
        if (!prompted) return base::fail(prompted.error());
        key = *prompted;
    }
    // The prompted answer can be blank too.
    if (key.empty()) return base::fail("no key given");
    if (!base::http::headerSafe(key)) return base::fail("the key holds a control character");
    // The key is checked before saving, so a rejected key never reaches the credentials file.
    if (auto st = auth::Save(key); !st) return st;
    auto path = auth::CredentialsPath();
    if (!path) return base::fail(path.error());
    std::printf("Credentials stored at %s\n", path->c_str());
    std::fflush(stdout);
    // A failed check leaves the key stored and the command succeeding with a warning, but the
    // configuration is then not written.
    if (auto st = auth::checkGateway(key); !st) {
        std::fprintf(stderr, "warning: key stored, but the gateway check failed: %s\n", st.error().message().c_str());
        return {};
    }
    std::printf("Gateway check OK \u2014 you're ready: run `nuvra-agent`\n");
    std::fflush(stdout);
    materializeOrWarn();
    return {};
}

}  // namespace cli
