/*
 * Resolves the folders where OpenWork bundles may sit, from HOME and the configured applications
 * folder; an empty HOME value counts as unknown.
 */
#include "gui/bundles.hpp"

#include "base/env.hpp"
#include "base/fs.hpp"
#include "settings/settings.hpp"

namespace gui {

namespace {
std::optional<std::string> home() {
    auto h = base::getEnv("HOME");
    if (h.empty()) return std::nullopt;
    return h;
}
}  // namespace

std::string bundleExecutable(const std::string& bundle) {
    return base::joinPath({bundle, "Contents", "MacOS", "OpenWork"});
}

std::optional<std::string> systemApplications() {
    std::string_view dir = settings::applicationsDir();
    // Only a leading "~/" expands: "~/Apps" with HOME /u gives /u/Apps, and any other setting
    // passes through unchanged.
    if (!dir.starts_with("~/")) return std::string(dir);
    auto h = home();
    if (!h) return std::nullopt;
    return base::joinPath({*h, dir.substr(2)});
}

std::optional<std::string> userApplications() {
    auto h = home();
    if (!h) return std::nullopt;
    return base::joinPath({*h, "Applications"});
}

}  // namespace gui
