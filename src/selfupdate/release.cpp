/*
 * Locates the release server, fetches and decodes its manifest, and compares version texts.
 * LatestRelease sends one bounded request and hands the body to decodeRelease, which walks the
 * top-level members through fill; LatestRelease then insists on a version. IsNewer compares two
 * texts through parseVersion, component by component.
 */
#include "selfupdate/release.hpp"

#include <algorithm>
#include <limits>

#include "base/env.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "settings/settings.hpp"

namespace selfupdate {

namespace {

// The manifest is a few dozen bytes; a body cut here fails to decode.
constexpr size_t kManifestLimit = 65536;

// The size check short-circuits before both lower-cased copies are built.
bool equalFoldASCII(std::string_view a, std::string_view b) {
    return a.size() == b.size() && base::toLower(a) == base::toLower(b);
}

// Fills `field` when the member's `name` is `key` in any letter case; as the
// two fields' keys differ in more than case, an exact match can only be theirs.
base::Status fill(std::string_view name, const nlohmann::json& value, std::string_view key,
                  std::string& field) {
    if (!equalFoldASCII(name, key)) return {};
    // A null member leaves the field as it was, so it neither errors nor clears a value an earlier
    // spelling set.
    if (value.is_null()) return {};
    if (!value.is_string()) return base::fail(base::quote(name) + " is a " + value.type_name() + ", not a string");
    field = value.get<std::string>();
    return {};
}

}  // namespace

std::string BaseURL() {
    std::string url = base::trimRight(base::trimSpace(base::getEnv("NUVRA_AGENT_BASE_URL")), '/');
    return url.empty() ? std::string(settings::serviceURL()) : url;
}

base::Result<Release> decodeRelease(std::string_view body) {
    auto decoded = base::decodeFirstJSON(body);
    if (!decoded) return base::fail(decoded.error());
    const nlohmann::json& doc = *decoded;
    Release r;
    // A JSON null document yields an empty Release; LatestRelease then reports the missing
    // version.
    if (doc.is_null()) return r;
    if (!doc.is_object()) return base::fail(std::string("expected a JSON object, got ") + doc.type_name());
    // Example: {"VERSION":"1","version":"2"} yields version "2", the lower-case key being visited
    // last.
    for (const auto& [name, value] : doc.items()) {
        // Keys in byte order, so an exact lower-case key comes after its
        // other spellings and wins over them.
        if (auto st = fill(name, value, "version", r.version); !st) return base::fail(st.error());
        if (auto st = fill(name, value, "openwork", r.openwork); !st) return base::fail(st.error());
    }
    return r;
}

base::Result<Release> LatestRelease(const std::string& base, std::chrono::milliseconds timeout) {
    base::http::Request req;
    req.url = base + "/release.json";
    req.timeout = timeout;
    req.maxBody = kManifestLimit;
    auto resp = base::http::send(req);
    if (!resp) return base::fail(resp.error());
    if (resp->status != 200) return base::fail("release manifest " + req.url + " returned " + resp->statusText);
    auto release = decodeRelease(resp->body);
    if (!release) return base::fail(base::wrap("decode release manifest", release.error()));
    if (release->version.empty()) return base::fail("release manifest has no version");
    return release;
}

std::optional<std::vector<int64_t>> parseVersion(std::string_view text) {
    text = base::trimSpace(text);
    if (text.starts_with('v')) text.remove_prefix(1);
    if (text.empty() || text == "dev") return std::nullopt;
    std::vector<int64_t> parts;
    // Example: "v1.10.0-rc1" gives [1, 10, 0]; "1.x" gives nullopt, as "x" has no leading digit.
    for (const std::string& piece : base::split(text, '.')) {
        int64_t value = 0;
        size_t digits = 0;
        for (; digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9'; ++digits) {
            int d = piece[digits] - '0';
            // Rejects before overflowing: value * 10 + d fits only while value <= (max - d) / 10.
            if (value > (std::numeric_limits<int64_t>::max() - d) / 10) return std::nullopt;
            value = value * 10 + d;
        }
        if (digits == 0) return std::nullopt;
        parts.push_back(value);
    }
    return parts;
}

bool IsNewer(std::string_view current, std::string_view latest) {
    auto l = parseVersion(latest);
    if (!l) return false;
    auto c = parseVersion(current);
    if (!c) return true;
    // Missing components count as 0: "1.2" equals "1.2.0", and "1.10" is newer than "1.2" because
    // 10 > 2.
    size_t n = std::max(l->size(), c->size());
    for (size_t i = 0; i < n; ++i) {
        int64_t a = i < c->size() ? (*c)[i] : 0;
        int64_t b = i < l->size() ? (*l)[i] : 0;
        if (a != b) return b > a;
    }
    return false;
}

}  // namespace selfupdate
