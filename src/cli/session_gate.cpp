/*
 * Decides whether a launch needs a sign-in and carries one out. ensureSession passes at once on
 * either environment override or a valid saved session, and otherwise calls doLogin. doLogin
 * authenticates, saves the session, then fetches and stores the gateway key. shouldOpenBrowser
 * chooses whether Authenticate opens the browser itself.
 */
#include "cli/session_gate.hpp"

#include <cstdio>

#include "auth/broker.hpp"
#include "auth/credentials.hpp"
#include "auth/device_flow.hpp"
#include "auth/session.hpp"
#include "base/env.hpp"
#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "cli/surface.hpp"

namespace cli {

base::Status ensureSession() {
    if (!base::getEnv("NUVRA_AGENT_SKIP_AUTH").empty() || !base::getEnv("NUVRA_LLM_API_KEY").empty()) return {};
    auto session = auth::LoadSession();
    // A session that cannot be loaded stops the launch, unlike doctor, which reports it as not
    // signed in.
    if (!session) return base::fail(session.error());
    if (session->Valid()) return {};
    return doLogin(base::Context::background());
}

base::Status doLogin(const base::Context& ctx) {
    base::InterruptScope interrupts(ctx);
    // Both network steps use this interrupt-aware context, so Ctrl-C also cancels the key fetch.
    const base::Context signInCtx = interrupts.context();
    auto signIn = auth::Authenticate(signInCtx, stderr, shouldOpenBrowser());
    if (!signIn) return base::fail(signIn.error());
    // The session is saved before the key fetch, so a failed fetch leaves a saved session but no
    // new key.
    auto session = auth::SaveSession(signIn->email);
    if (!session) return base::fail(session.error());
    auto key = auth::FetchKey(signInCtx, signIn->accessToken);
    if (!key) return base::fail(base::wrap("signed in, but could not get your gateway key", key.error()));
    if (auto st = auth::Save(*key); !st) return base::fail(st.error());
    // The address comes from the provider's token: shown, never obeyed, by the terminal.
    const std::string who = signIn->email.empty() ? "you" : base::printable(signIn->email);
    std::fprintf(stderr, "Signed in as %s \u2014 valid until %s\n", who.c_str(),
                 base::formatLocalMinute(session->ExpiresAt).c_str());
    return {};
}

bool shouldOpenBrowser() {
    if (auto forced = base::lookupEnv("NUVRA_AGENT_OPEN_BROWSER")) {
        std::string v = base::toLower(base::trimSpace(*forced));
        // Any other value, empty included, opens the browser: "yes" opens it, while " Off " and
        // "0" do not.
        return !(v == "0" || v == "no" || v == "off" || v == "false");
    }
    if (preferredSurface() == "tui") return false;
    if (!base::getEnv("SSH_CONNECTION").empty() || !base::getEnv("SSH_TTY").empty()) return false;
    return true;
}

}  // namespace cli
