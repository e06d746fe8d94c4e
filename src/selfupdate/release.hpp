#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

// The release server: where it is, its manifest "release.json", and how two
// version texts compare.
namespace selfupdate {

struct Release {
    std::string version;
    // Passed on to callers; nothing here acts on it.
    std::string openwork;
};

// NUVRA_AGENT_BASE_URL without surrounding white space and without any
// trailing "/"; when that leaves nothing, the built-in service origin.
std::string BaseURL();

// Reads base + "/release.json" within `timeout` (the whole exchange). Transport
// errors come back unchanged; a status other than 200, an undecodable body or
// an empty version are errors. The version is returned exactly as served.
base::Result<Release> LatestRelease(const std::string& base, std::chrono::milliseconds timeout);

// The manifest bytes as served (already cut at the read limit): the first JSON
// value counts, anything after it is ignored. Keys match exactly or, failing
// that, regardless of ASCII letter case; a field that is neither a string nor
// null is an error.
base::Result<Release> decodeRelease(std::string_view body);

// Dotted decimal components; a leading "v" is dropped once and a suffix after
// a component's leading digits ("-rc1") is ignored. nullopt when unparseable:
// empty, "dev", a piece without a leading digit, or a component past int64.
std::optional<std::vector<int64_t>> parseVersion(std::string_view text);

// True when `latest` parses and is greater than `current`, missing components
// counting as 0; an unparseable `current` is older than any parseable latest.
bool IsNewer(std::string_view current, std::string_view latest);

}  // namespace selfupdate
