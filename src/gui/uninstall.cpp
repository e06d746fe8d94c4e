#include "base/fs.hpp"
#include "gui/bundles.hpp"
#include "gui/gui.hpp"

namespace gui {

Removal Uninstall() {
    // The bundle in the GUI directory is not ours to remove here: the
    // GUI removal command takes that whole directory.
    std::vector<std::string> bundles;
    if (auto apps = systemApplications()) bundles.push_back(base::joinPath({*apps, kBundleName}));
    if (auto apps = userApplications()) bundles.push_back(base::joinPath({*apps, kBundleName}));

    Removal result;
    for (const auto& bundle : bundles) {
        if (!base::statPath(bundle)) continue;
        // removeAll unlinks symbolic links and never descends through them, so
        // a link inside the bundle to the user's own files takes only the link.
        if (auto st = base::removeAll(bundle); !st) {
            result.status = base::fail(st.error());
            return result;
        }
        result.removed = true;
    }
    return result;
}

}  // namespace gui
