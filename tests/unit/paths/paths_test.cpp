/*
 * Checks how the data, opencode data and config roots are derived from HOME and the XDG variables,
 * and the error texts when HOME is missing.
 */
#include <gtest/gtest.h>

#include "paths/paths.hpp"
#include "unit/temp_dir.hpp"

class PathsTest : public TempDirTest {};

TEST_F(PathsTest, RootsFollowHomeAndXdgDataHome) {
    setEnv("HOME", "/Users/a/");
    // A trailing slash on HOME does not double up in the result.
    EXPECT_EQ(*paths::DataDir(), "/Users/a/.local/share/nuvra-agent");
    EXPECT_EQ(*paths::OpencodeDataDir(), "/Users/a/.local/share/opencode");
    setEnv("XDG_DATA_HOME", "/x/y/");
    EXPECT_EQ(*paths::DataDir(), "/x/y/nuvra-agent");
    EXPECT_EQ(*paths::OpencodeDataDir(), "/x/y/opencode");
    // A relative XDG_DATA_HOME is used as given.
    setEnv("XDG_DATA_HOME", "data");
    EXPECT_EQ(*paths::DataDir(), "data/nuvra-agent");
    // An empty XDG_DATA_HOME falls back to HOME.
    setEnv("XDG_DATA_HOME", "");
    setEnv("HOME", "/Users/b");  // read anew at every call
    EXPECT_EQ(*paths::DataDir(), "/Users/b/.local/share/nuvra-agent");
}

TEST_F(PathsTest, MissingHomeFailsWithTheDocumentedTexts) {
    unsetEnv("HOME");
    setEnv("XDG_DATA_HOME", "/x");
    // XDG_DATA_HOME alone suffices for both data roots when HOME is unset.
    EXPECT_EQ(*paths::DataDir(), "/x/nuvra-agent");
    EXPECT_EQ(*paths::OpencodeDataDir(), "/x/opencode");
    auto config = paths::ConfigDir();
#ifdef __APPLE__
    // On Apple platforms ConfigDir needs HOME even when XDG_DATA_HOME is set.
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), "resolve user config dir: $HOME is not defined");
#endif
    setEnv("XDG_DATA_HOME", "");
    // An empty HOME fails the same way as an unset one.
    setEnv("HOME", "");
    ASSERT_FALSE(paths::DataDir());
    EXPECT_EQ(paths::DataDir().error().message(), "resolve home dir: $HOME is not defined");
    EXPECT_EQ(paths::OpencodeDataDir().error().message(), "resolve home dir: $HOME is not defined");
    ASSERT_FALSE(paths::ConfigDir());
    EXPECT_EQ(paths::ConfigDir().error().message(), "resolve user config dir: $HOME is not defined");
}

TEST_F(PathsTest, ConfigDirOnThisPlatform) {
    setEnv("HOME", "/Users/a/");
#ifdef __APPLE__
    setEnv("XDG_CONFIG_HOME", "/elsewhere");
    // On Apple platforms XDG_CONFIG_HOME is ignored.
    EXPECT_EQ(*paths::ConfigDir(), "/Users/a/Library/Application Support/nuvra-agent");
#else
    EXPECT_EQ(*paths::ConfigDir(), "/Users/a/.config/nuvra-agent");
    setEnv("XDG_CONFIG_HOME", "/cfg/");
    EXPECT_EQ(*paths::ConfigDir(), "/cfg/nuvra-agent");
#endif
    setEnv("XDG_DATA_HOME", "");
    EXPECT_EQ(*paths::DataDir(), "/Users/a/.local/share/nuvra-agent");
}
