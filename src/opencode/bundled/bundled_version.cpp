/*
 * Built once on first use; the static string keeps the returned view valid.
 */
#include "opencode/bundled/bundled.hpp"

#include <string>

#include "settings/settings.hpp"

namespace bundled {

std::string_view Version() {
    static const std::string text = std::string(settings::engineVersion()) + "\n";
    return text;
}

}  // namespace bundled
