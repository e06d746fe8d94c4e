// The launcher's own --key options and the runtime prepared for the engine.
#include "cli/launch.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth/credentials.hpp"
#include "base/env.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "opencode/bundled/bundled.hpp"
#include "opencode/install.hpp"
#include "paths/paths.hpp"
#include "unit/temp_dir.hpp"

namespace {

using Args = std::vector<std::string>;

const char* const kMissingCredential =
    "no gateway credential \u2014 run `nuvra-agent login`, or set NUVRA_LLM_API_KEY";

class LaunchTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        for (const char* v : {"NUVRA_LLM_API_KEY", "NUVRA_AGENT_SKIP_AUTH", "NUVRA_AGENT_OPENCODE_VERSION",
                              "NUVRA_AGENT_OPENCODE_TRACK_LATEST", "NUVRA_AGENT_USER_OPENCODE_DIR"})
            unsetEnv(v);
    }

    // Anything at the pinned engine's path counts as installed, so nothing is
    // extracted and the pipeline runs in milliseconds.
    std::string placeEngine() {
        auto engine = opencode::BinaryPath(std::string(base::trimSpace(bundled::Version())));
        EXPECT_TRUE(engine.has_value());
        EXPECT_TRUE(base::mkdirAll(base::dirName(*engine), 0755));
        EXPECT_TRUE(base::writeFile(*engine, "#!/bin/sh\n", 0755));
        return *engine;
    }

    std::vector<std::string> managedEntries(const std::string& key) {
        const std::string data = *paths::DataDir();
        return {"NUVRA_LLM_API_KEY=" + key, "XDG_CONFIG_HOME=" + base::joinPath({data, "config"}),
                "OPENCODE_CONFIG=" + base::joinPath({data, "runtime", "opencode.json"})};
    }
};

TEST_F(LaunchTest, ExtractInlineKey) {
    struct Case {
        Args args;
        Args rest;
        std::optional<std::string> key;  // NUVRA_LLM_API_KEY afterwards; nullopt = left unset
    } cases[] = {
        {{}, {}, std::nullopt},
        {{"tui", "--key", "K"}, {"tui"}, "K"},
        {{"run", "--key", "K", "hello"}, {"run", "hello"}, "K"},
        // A trailing --key has no value: it is the engine's.
        {{"run", "--key"}, {"run", "--key"}, std::nullopt},
        {{"--key="}, {}, ""},
        {{"--key", ""}, {}, ""},
        {{"--key=a=b", "run"}, {"run"}, "a=b"},
        {{"--key", "A", "--key=B"}, {}, "B"},
        {{"--key=A", "run", "--key", "B"}, {"run"}, "B"},
        // The value is taken whatever it looks like.
        {{"--key", "-v", "run"}, {"run"}, "-v"},
        {{"--key", "--key", "x"}, {"x"}, "--key"},
        {{"--key", "--key=x"}, {}, "--key=x"},
        // Nothing ends the scan: an engine's own --key is taken too.
        {{"run", "--", "--key", "K"}, {"run", "--"}, "K"},
        // Other spellings are the engine's, together with the word after them.
        {{"-key", "X", "--KEY", "Y", "-key=Z", "--keys", "W", "--key-file", "F"},
         {"-key", "X", "--KEY", "Y", "-key=Z", "--keys", "W", "--key-file", "F"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        unsetEnv("NUVRA_LLM_API_KEY");
        const Args input = c.args;
        std::string what = "args:";
        for (const auto& a : c.args) what += " [" + a + "]";

        EXPECT_EQ(cli::extractInlineKey(input), c.rest) << what;
        EXPECT_EQ(base::lookupEnv("NUVRA_LLM_API_KEY"), c.key) << what;
        EXPECT_EQ(input, c.args) << what << ": the input list is unchanged";
    }
}

TEST_F(LaunchTest, AnInlineKeyReplacesTheEnvironmentsKey) {
    setEnv("NUVRA_LLM_API_KEY", "from-env");
    EXPECT_EQ(cli::extractInlineKey({"run", "--key", "from-option"}), Args{"run"});
    EXPECT_EQ(base::getEnv("NUVRA_LLM_API_KEY"), "from-option");
}

TEST_F(LaunchTest, RuntimeIsTheInheritedEnvironmentThenKeyAndManagedConfiguration) {
    const std::string engine = placeEngine();
    setEnv("NUVRA_LLM_API_KEY", "env-key");
    // Inherited entries of the three names stay where they are.
    setEnv("XDG_CONFIG_HOME", dir + "/own-config");
    setEnv("OPENCODE_CONFIG", dir + "/own.json");
    const std::vector<std::string> inherited = base::environ();

    auto rt = cli::prepareRuntime();
    ASSERT_TRUE(rt) << rt.error().message();
    EXPECT_EQ(rt->engine, engine);
    ASSERT_EQ(rt->env.size(), inherited.size() + 3);
    EXPECT_EQ(std::vector<std::string>(rt->env.begin(), rt->env.end() - 3), inherited);
    EXPECT_EQ(std::vector<std::string>(rt->env.end() - 3, rt->env.end()), managedEntries("env-key"));

    // The managed configuration it points at was written.
    const std::string data = *paths::DataDir();
    EXPECT_TRUE(base::exists(base::joinPath({data, "runtime", "opencode.json"})));
    EXPECT_TRUE(base::exists(base::joinPath({data, "config", "opencode", "themes", "nuvra.json"})));
}

// With the gate skipped, the key comes from the environment or else the file;
// an empty variable is no key.
TEST_F(LaunchTest, CredentialWithTheGateSkipped) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::string> env;
        std::optional<std::string> key;  // nullopt: the missing-credential error
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, "", std::nullopt},
        {"stored-key", std::nullopt, "stored-key"},
        {"stored-key", "", "stored-key"},
        {"stored-key", "env-key", "env-key"},
    };
    placeEngine();
    for (const auto& c : cases) {
        const std::string what = "stored=" + c.stored.value_or("(none)") + " env=" + c.env.value_or("(unset)");
        setEnv("NUVRA_AGENT_SKIP_AUTH", "1");
        ASSERT_TRUE(auth::Clear());
        if (c.stored) {
            ASSERT_TRUE(auth::Save(*c.stored));
        }
        if (c.env) setEnv("NUVRA_LLM_API_KEY", *c.env);
        else unsetEnv("NUVRA_LLM_API_KEY");

        auto rt = cli::prepareRuntime();
        if (!c.key) {
            ASSERT_FALSE(rt) << what;
            EXPECT_EQ(rt.error().message(), kMissingCredential) << what;
            continue;
        }
        ASSERT_TRUE(rt) << what << ": " << rt.error().message();
        EXPECT_EQ(std::vector<std::string>(rt->env.end() - 3, rt->env.end()), managedEntries(*c.key)) << what;
    }
}

}  // namespace
