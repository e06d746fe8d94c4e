/*
 * Derives agent names from markdown files. frontMatterName scans a leading "---" block for a
 * "name:" line, and agentName falls back to the file name. UserAgentNames collects names from the
 * agent and agents folders of the personal directory.
 */
#include <sys/stat.h>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "embedded/adoption.hpp"
#include "embedded/embedded.hpp"

namespace embedded {

namespace {

// Strips any run of quote characters at each end, not just matched pairs, so 'x" becomes x.
std::string_view trimQuotes(std::string_view s) {
    while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
    return s;
}

}  // namespace

// The front matter is read line by line, not as YAML: the name is the raw rest
// of its line, so a trailing comment stays part of it.
std::string agentName(const std::string& path) {
    std::string fallback = base::baseName(path);
    // For example, "reviewer.md" becomes "reviewer".
    if (fallback.size() >= 3 && base::hasSuffix(fallback, ".md")) fallback.resize(fallback.size() - 3);
    auto text = base::readFile(path);
    // An unreadable file still yields a name, taken from its file name.
    if (!text) return fallback;
    std::string name = frontMatterName(*text);
    return name.empty() ? fallback : name;
}

std::string frontMatterName(std::string_view text) {
    // Windows line endings are normalized first, so the "---" checks and the values carry no
    // trailing carriage return.
    auto lines = base::split(base::replaceAll(text, "\r\n", "\n"), '\n');
    if (lines.empty() || base::trimSpace(lines[0]) != "---") return "";
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (base::trimSpace(line) == "---") break;
        size_t colon = line.find(':');
        // The key must be exactly "name" starting at column one. "name : x" does not match, and
        // neither does an indented name line.
        if (colon == std::string_view::npos || line.substr(0, colon) != "name") continue;
        std::string_view value = trimQuotes(base::trimSpace(line.substr(colon + 1)));
        // A "name:" line with an empty value is skipped, and a later name line can still supply
        // the name.
        if (!value.empty()) return std::string(value);
    }
    return "";
}

// A missing folder is skipped without error. Entries in "agent" come before those in "agents", and
// duplicate names are kept.
base::Result<std::vector<std::string>> UserAgentNames() {
    auto personal = UserOpencodeDir();
    if (!personal) return base::fail(personal.error());
    std::vector<std::string> names;
    for (std::string_view dirName : {"agent", "agents"}) {
        const std::string dir = base::joinPath({*personal, dirName});
        auto entries = base::listDir(dir);
        if (!entries) continue;
        for (const auto& entry : *entries) {
            const std::string file = base::joinPath({dir, entry});
            auto st = base::lstatPath(file);
            if (!st || S_ISDIR(st->st_mode) || !base::hasSuffix(entry, ".md")) continue;
            names.push_back(agentName(file));
        }
    }
    return names;
}

}  // namespace embedded
