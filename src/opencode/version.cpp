#include "opencode/version.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "base/env.hpp"
#include "base/fs.hpp"
#include "base/http.hpp"
#include "base/json_first.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "opencode/bundled/bundled.hpp"
#include "opencode/install.hpp"
#include "paths/paths.hpp"
#include "settings/settings.hpp"

namespace opencode {

namespace {

constexpr auto kFreshFor = std::chrono::hours(24);
constexpr auto kLookupTimeout = std::chrono::seconds(15);

std::string withoutV(std::string_view s) { return std::string(s.starts_with('v') ? s.substr(1) : s); }

// A version from the network or the marker must name an install folder (see
// BinaryPath) and be fit for the terminal; anything else is never stored or used.
bool usableVersion(const std::string& v) { return isVersionName(v) && base::printable(v) == v; }

versionMarker readMarker(const std::string& path) {
    auto text = base::readFile(path);
    return text ? decodeMarker(*text) : versionMarker{};
}

void writeMarker(const std::string& path, const std::string& version) {
    if (!base::mkdirAll(base::dirName(path), 0755)) return;
    nlohmann::ordered_json j;
    j["version"] = version;
    j["checked_at"] = base::formatRFC3339Nano(base::now());
    (void)base::writeFile(path, j.dump(), 0644);
}

}  // namespace

// Decoded in document order, as a stream decoder would: a checked_at that is
// not a time ends the decoding, and only the fields before it keep their
// values. Nothing here is reported.
versionMarker decodeMarker(std::string_view text) {
    versionMarker m;
    auto j = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!j.is_object()) return m;
    for (const auto& [key, value] : j.items()) {
        if (key == "version") {
            if (value.is_string() && usableVersion(value.get<std::string>())) m.version = value.get<std::string>();
        } else if (key == "checked_at" && !value.is_null()) {
            auto t = value.is_string() ? base::parseRFC3339(value.get_ref<const std::string&>()) : std::nullopt;
            if (!t) break;
            m.checkedAt = t;
        }
    }
    return m;
}

base::Result<std::string> markerPath() {
    auto data = paths::DataDir();
    if (!data) return base::fail(data.error());
    return base::joinPath({*data, "opencode", "latest.json"});
}

base::Result<std::string> fetchLatestVersion() {
    base::http::Request req;
    req.url = std::string(settings::githubAPIURL()) + "/repos/anomalyco/opencode/releases/latest";
    req.timeout = kLookupTimeout;
    auto resp = base::http::send(req);
    if (!resp) return base::fail(resp.error());
    if (resp->status != 200) return base::fail("GitHub API returned " + resp->statusText);
    auto complete = base::http::completeBody(*resp);
    if (!complete) return base::fail(base::wrap("decode release response", complete.error()));
    return parseLatestRelease(*complete);
}

base::Result<std::string> parseLatestRelease(std::string_view text) {
    std::string tag;
    try {
        // Only the first JSON value counts; whatever follows it is not read.
        nlohmann::json j = base::parseFirstJSON(text);
        if (!j.is_object() && !j.is_null()) return base::fail("decode release response: not a JSON object");
        if (auto t = j.find("tag_name"); j.is_object() && t != j.end() && !t->is_null()) tag = t->get<std::string>();
    } catch (const nlohmann::json::exception& e) {
        return base::fail(std::string("decode release response: ") + e.what());
    }
    std::string version = withoutV(tag);
    if (version.empty()) return base::fail("no tag_name in release response");
    if (!usableVersion(version)) return base::fail("tag_name " + base::quote(tag) + " is not a usable version");
    return version;
}

base::Result<std::string> ResolveVersion(std::FILE* warnings) {
    if (auto v = base::getEnv("NUVRA_AGENT_OPENCODE_VERSION"); !v.empty()) return withoutV(v);
    std::string pinned(base::trimSpace(bundled::Version()));
    if (base::getEnv("NUVRA_AGENT_OPENCODE_TRACK_LATEST").empty()) return pinned;

    auto path = markerPath();
    if (!path) return base::fail(path.error());
    versionMarker marker = readMarker(*path);
    // A checked_at in the future counts as fresh; an unreadable one as stale.
    // Compared this way round so that a time clamped to the clock's limits
    // cannot overflow the subtraction.
    if (!marker.version.empty() && marker.checkedAt && *marker.checkedAt > base::now() - kFreshFor)
        return marker.version;

    auto latest = fetchLatestVersion();
    if (latest) {
        writeMarker(*path, *latest);
        return *latest;
    }
    if (marker.version.empty()) return pinned;
    std::fprintf(warnings, "nuvra-agent: could not check for the latest opencode (%s), using v%s\n",
                 latest.error().message().c_str(), marker.version.c_str());
    return marker.version;
}

}  // namespace opencode
