#include <cstdio>

#include "base/env.hpp"
#include "cli/commands.hpp"
#include "opencode/install.hpp"
#include "opencode/run.hpp"

namespace cli {

base::Status launch(const Args& args) {
    auto engine = opencode::Ensure(stderr);
    if (!engine) return base::fail(engine.error());
    return opencode::Run(*engine, args, base::environ());
}

base::Status noArgumentRoute() { return launch({}); }

}  // namespace cli
