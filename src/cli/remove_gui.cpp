#include <cstdio>

#include "base/fs.hpp"
#include "cli/commands.hpp"
#include "gui/gui.hpp"

namespace cli {

base::Status cmdRemoveGUI() {
    if (!gui::Installed()) {
        std::fputs("no desktop app installed\n", stderr);
        return {};
    }
    if (auto removal = gui::Uninstall(); !removal.status)
        return base::fail(base::wrap("remove OpenWork", removal.status.error()));
    // removeAll unlinks links without descending, so a link in the GUI
    // directory to the user's files costs only the link.
    if (auto dir = gui::Dir()) {
        if (auto st = base::removeAll(*dir); !st) return base::fail(base::wrap("remove " + *dir, st.error()));
    }
    if (auto still = gui::Locate(); !still.empty()) return base::fail("OpenWork is still installed at " + still);
    std::fputs("removed the OpenWork desktop app\n", stderr);
    return {};
}

}  // namespace cli
