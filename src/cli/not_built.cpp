// Commands whose subsystems are still to come answer plainly instead of
// pretending to work.
#include "cli/commands.hpp"

namespace cli {

namespace {
base::Status notBuilt(const char* what) { return base::fail(std::string(what) + ": not built yet"); }
}  // namespace

base::Status cmdUI(const Args&) { return notBuilt("ui"); }

}  // namespace cli
