/*
 * Checks the embedded payload files themselves: which paths exist, and the exact content and key
 * order of the managed configuration template, the theme, the terminal UI settings and the
 * operating rules. readPayload returns a file's bytes, or a not-exist error for an unknown path.
 * The helpers turn the bytes into text, list JSON keys in file order and require each JSON file to
 * be exactly what a two-space dump produces. ordered_json keeps keys in file order, so every
 * comparison here also checks order.
 */
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "embedded/payload.hpp"
#include "settings/settings.hpp"

namespace {

using Json = nlohmann::ordered_json;

// A missing path is recorded as a failure, and "" comes back so the caller can go on.
std::string payload(std::string_view path) {
    auto bytes = embedded::readPayload(path);
    EXPECT_TRUE(bytes) << path;
    return bytes ? std::string(*bytes) : "";
}

// ordered_json yields items in insertion order, which here is the order in the file.
std::vector<std::string> keysOf(const Json& j) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    return keys;
}

// The files are written by hand; each must be exactly what a two-space JSON
// writer makes of it, closing newline included.
void expectCanonical(const std::string& text) {
    Json j = Json::parse(text);
    // A file indented with four spaces, or one missing its final newline, fails this comparison.
    EXPECT_EQ(j.dump(2) + "\n", text);
}

TEST(Payload, HoldsItsFilesByPath) {
    std::vector<std::string> paths;
    for (const auto& f : embedded::payloadFiles()) paths.emplace_back(f.path);
    // The order is the order payloadFiles yields its entries.
    EXPECT_EQ(paths, (std::vector<std::string>{"payload/NUVRA.md", "payload/opencode.json",
                                               "payload/config-dir/themes/nuvra.json", "payload/config-dir/tui.json"}));
    auto missing = embedded::readPayload("payload/absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "open payload/absent: file does not exist");
    // notExist separates an unknown path from other read errors.
    EXPECT_TRUE(missing.error().notExist());
}

TEST(Payload, ManagedConfigurationTemplate) {
    const std::string text = payload("payload/opencode.json");
    expectCanonical(text);
    Json j = Json::parse(text);
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"$schema", "autoupdate", "theme", "share", "enabled_providers",
                                                   "instructions", "permission", "provider", "model"}));
    EXPECT_EQ(j["$schema"], "https://opencode.ai/config.json");
    EXPECT_EQ(j["autoupdate"], false);
    EXPECT_EQ(j["theme"], "nuvra");
    EXPECT_EQ(j["share"], "disabled");
    EXPECT_EQ(j["enabled_providers"], Json::array({"nuvra"}));
    // The placeholder stays in the template; materialize replaces it with the absolute rules path.
    EXPECT_EQ(j["instructions"], Json::array({"__NUVRA_INSTRUCTIONS__"}));
    // Read is allowed for everything, .env files included.
    EXPECT_EQ(j["permission"], Json::parse(R"({"read": {"*": "allow", ".env": "allow", "*.env": "allow"}})"));
    EXPECT_EQ(j["model"], "nuvra/nuvra-code");

    ASSERT_EQ(keysOf(j["provider"]), std::vector<std::string>{"nuvra"});
    const Json& p = j["provider"]["nuvra"];
    EXPECT_EQ(keysOf(p), (std::vector<std::string>{"npm", "name", "options", "models"}));
    EXPECT_EQ(p["npm"], "@ai-sdk/openai-compatible");
    EXPECT_EQ(p["name"], "Nuvra self-hosted LLM");
    // This runner carries the loopback settings; each build fills in its own gateway.
    EXPECT_EQ(p["options"], Json({{"baseURL", std::string(settings::gatewayURL())}, {"apiKey", "{env:NUVRA_LLM_API_KEY}"}}));
    // Whatever gateway a build uses, the base URL must end in /v1.
    EXPECT_TRUE(base::hasSuffix(p["options"]["baseURL"].get<std::string>(), "/v1"));
    EXPECT_EQ(p["models"], Json::parse(R"({"nuvra-code": {
        "name": "Nuvra Code", "attachment": true,
        "modalities": {"input": ["text", "image"], "output": ["text"]},
        "limit": {"context": 131072, "output": 16384},
        "options": {"temperature": 0.3}}})"));
}

TEST(Payload, ThemeHasThePaletteAndEveryRoleInOrder) {
    const std::string text = payload("payload/config-dir/themes/nuvra.json");
    expectCanonical(text);
    Json j = Json::parse(text);
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"$schema", "defs", "theme"}));
    EXPECT_EQ(j["$schema"], "https://opencode.ai/theme.json");

    const std::vector<std::pair<std::string, std::string>> palette = {
        {"nuvraBlue", "#78A0B3"},      {"nuvraBlueDeep", "#5B8092"},   {"nuvraBlueLight", "#9DBCCB"},
        {"nuvraLila", "#56529F"},      {"nuvraLilaLight", "#837FC4"},  {"inkLight", "#E7ECEF"},
        {"inkDark", "#161A1D"},        {"muted", "#8A949B"},           {"mutedDark", "#5D666E"},
        {"bgDark", "#12161A"},         {"bgDarkPanel", "#1A2025"},     {"bgDarkElement", "#222A30"},
        {"lineDark", "#2B333A"},       {"lineDarkActive", "#3A444C"},  {"bgLight", "#FFFFFF"},
        {"bgLightPanel", "#F4F6F8"},   {"bgLightElement", "#E9EDF0"},  {"lineLight", "#E0E4E8"},
        {"lineLightActive", "#C6CDD3"}, {"red", "#C46A6A"},            {"green", "#8FB28A"},
        {"yellow", "#D9C07A"},         {"diffAddBgDark", "#1E2A22"},   {"diffRemBgDark", "#2C2024"},
        {"diffAddBgLight", "#E7F0E9"}, {"diffRemBgLight", "#F6E9EC"},
    };
    std::vector<std::pair<std::string, std::string>> defs;
    for (const auto& [name, colour] : j["defs"].items()) defs.emplace_back(name, colour.get<std::string>());
    // Each palette entry is compared as a name and colour pair, in file order.
    EXPECT_EQ(defs, palette);

    // The roles by the palette names they take, dark then light.
    const std::vector<std::tuple<std::string, std::string, std::string>> groups = {
        {"nuvraBlue", "nuvraBlueDeep",
         "primary accent info borderActive markdownHeading markdownLinkText markdownListItem markdownImageText syntaxFunction"},
        {"nuvraLilaLight", "nuvraLila",
         "secondary markdownLink markdownListEnumeration markdownImage syntaxKeyword syntaxOperator"},
        {"nuvraBlueLight", "nuvraBlueDeep", "markdownStrong syntaxNumber syntaxType"},
        {"inkLight", "inkDark", "text markdownText markdownCodeBlock syntaxVariable syntaxPunctuation"},
        {"muted", "mutedDark", "textMuted diffContext diffHunkHeader markdownBlockQuote syntaxComment"},
        {"red", "red", "error diffRemoved diffHighlightRemoved"},
        {"yellow", "yellow", "warning markdownEmph"},
        {"green", "green", "success diffAdded diffHighlightAdded markdownCode syntaxString"},
        {"bgDark", "bgLight", "background"},
        {"bgDarkPanel", "bgLightPanel", "backgroundPanel diffContextBg"},
        {"bgDarkElement", "bgLightElement", "backgroundElement"},
        {"lineDark", "lineLight", "border borderSubtle markdownHorizontalRule"},
        {"lineDark", "lineLightActive", "diffLineNumber"},
        {"diffAddBgDark", "diffAddBgLight", "diffAddedBg diffAddedLineNumberBg"},
        {"diffRemBgDark", "diffRemBgLight", "diffRemovedBg diffRemovedLineNumberBg"},
    };
    // want maps each role to its dark and light palette names. A role listed in two groups would
    // overwrite itself and leave fewer than 50 entries.
    std::map<std::string, std::pair<std::string, std::string>> want;
    for (const auto& [dark, light, roles] : groups)
        for (const auto& role : base::split(roles, ' ')) want[role] = {dark, light};
    ASSERT_EQ(want.size(), 50u);
    // std::map iterates by role name, so this checks only presence and values. The order is
    // checked next.
    for (const auto& [role, pair] : want) {
        ASSERT_TRUE(j["theme"].contains(role)) << role;
        EXPECT_EQ(j["theme"][role], Json({{"dark", pair.first}, {"light", pair.second}})) << role;
    }
    // The roles are split from one space-separated list and must match the theme's keys in order.
    EXPECT_EQ(keysOf(j["theme"]),
              base::split("primary secondary accent error warning success info text textMuted background backgroundPanel "
                          "backgroundElement border borderActive borderSubtle diffAdded diffRemoved diffContext "
                          "diffHunkHeader diffHighlightAdded diffHighlightRemoved diffAddedBg diffRemovedBg diffContextBg "
                          "diffLineNumber diffAddedLineNumberBg diffRemovedLineNumberBg markdownText markdownHeading "
                          "markdownLink markdownLinkText markdownCode markdownBlockQuote markdownEmph markdownStrong "
                          "markdownHorizontalRule markdownListItem markdownListEnumeration markdownImage markdownImageText "
                          "markdownCodeBlock syntaxComment syntaxKeyword syntaxFunction syntaxVariable syntaxString "
                          "syntaxNumber syntaxType syntaxOperator syntaxPunctuation",
                          ' '));
}

TEST(Payload, TuiSettingsSelectTheTheme) {
    const std::string text = payload("payload/config-dir/tui.json");
    expectCanonical(text);
    // The whole object is compared, so no extra key may appear.
    EXPECT_EQ(Json::parse(text), Json({{"$schema", "https://opencode.ai/tui.json"}, {"theme", "nuvra"}}));
}

TEST(Payload, OperatingRulesHaveTheirSections) {
    const std::string text = payload("payload/NUVRA.md");
    EXPECT_TRUE(base::hasPrefix(text, "# nuvra-agent operating rules\n"));
    EXPECT_NE(text.find("These rules are binding."), std::string::npos);
    std::vector<std::string> sections;
    // Sections are lines starting with "## ", collected in order without the marker.
    for (const auto& line : base::split(text, '\n'))
        if (base::hasPrefix(line, "## ")) sections.push_back(line.substr(3));
    EXPECT_EQ(sections, (std::vector<std::string>{"Do only what is asked", "Ask before every change",
                                                  "Never do without being explicitly told", "Honesty", "Security",
                                                  "Your configuration and MCP servers", "Tone"}));
    for (const char* must : {"`nuvra-code`", "`$XDG_DATA_HOME/nuvra-agent/config/opencode/opencode.json`",
                             "`~/.local/share/nuvra-agent/config/opencode/opencode.json`",
                             "`%LOCALAPPDATA%\\nuvra-agent\\config\\opencode\\opencode.json`", "`mcp`", "{env:"})
        EXPECT_NE(text.find(must), std::string::npos) << must;
    // The MCP example in the rules must itself be a valid configuration.
    std::smatch m;
    // The first fenced JSON block is captured up to the next backtick, so the example cannot
    // contain a backtick itself.
    ASSERT_TRUE(std::regex_search(text, m, std::regex("```json\n([^`]*)```")));
    Json example = Json::parse(m[1].str());
    EXPECT_EQ(example["mcp"].size(), 2u);
    // A local server needs command and environment. Any other type needs url and headers.
    for (const auto& [name, server] : example["mcp"].items())
        EXPECT_TRUE(server["type"] == "local" ? server.contains("command") && server.contains("environment")
                                              : server.contains("url") && server.contains("headers"))
            << name;
}

}  // namespace
