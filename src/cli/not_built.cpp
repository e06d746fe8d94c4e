// Commands whose subsystems are still to come answer plainly instead of
// pretending to work.
#include "cli/commands.hpp"

namespace cli {

namespace {
base::Status notBuilt(const char* what) { return base::fail(std::string(what) + ": not built yet"); }
}  // namespace

base::Status launch(const Args&) { return notBuilt("start opencode: the engine step"); }
base::Status noArgumentRoute() { return launch({}); }
base::Status cmdUI(const Args&) { return notBuilt("ui"); }
base::Status cmdLogin(const Args&) { return notBuilt("login"); }
base::Status cmdLogout() { return notBuilt("logout"); }
base::Status cmdUpdate(const Args&) { return notBuilt("update"); }
base::Status cmdDoctor() { return notBuilt("doctor"); }
base::Status cmdUninstall(const Args&) { return notBuilt("uninstall"); }
base::Status cmdRemoveGUI() { return notBuilt("_remove-gui"); }
base::Status cmdSetSurface(const Args&) { return notBuilt("_set-surface"); }

}  // namespace cli
