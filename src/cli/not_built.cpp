// Commands whose subsystems are still to come answer plainly instead of
// pretending to work.
#include "cli/commands.hpp"

namespace cli {

namespace {
base::Status notBuilt(const char* what) { return base::fail(std::string(what) + ": not built yet"); }
}  // namespace

base::Status cmdDoctor() { return notBuilt("doctor"); }
base::Status cmdUninstall(const Args&) { return notBuilt("uninstall"); }

}  // namespace cli
