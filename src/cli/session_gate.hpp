#pragma once

#include "base/context.hpp"
#include "base/error.hpp"

namespace cli {

// Lets a launch go on: at once when NUVRA_AGENT_SKIP_AUTH or NUVRA_LLM_API_KEY
// is non-empty or the session is still valid, otherwise after a sign-in. A
// stored key alone does not open the gate.
base::Status ensureSession();

// Signs in, saves the session, fetches and stores the gateway key. While it
// runs, Ctrl-C cancels the sign-in ("context canceled") instead of ending the
// process.
base::Status doLogin(const base::Context& ctx);

// Whether the sign-in opens the browser by itself: NUVRA_AGENT_OPEN_BROWSER
// alone decides when set; otherwise not for a terminal-UI user or over SSH.
bool shouldOpenBrowser();

}  // namespace cli
