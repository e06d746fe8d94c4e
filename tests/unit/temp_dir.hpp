/*
 * Gives each test its own directory under /tmp and keeps a record of every environment change.
 * setEnv and unsetEnv store a variable's prior value, or its absence, before changing it. TearDown
 * replays those records newest first, so a variable changed twice ends up with the value it had
 * before the first change.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// A fresh directory per test, with HOME and the XDG variables pointing into it.
// Every variable it touches is put back afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nuvra-test-XXXXXX";
        // HOME points at dir/home, which is not created here; tests that need it must make it
        // themselves.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        setEnv("HOME", dir + "/home");
        unsetEnv("XDG_DATA_HOME");
        unsetEnv("XDG_CONFIG_HOME");
    }
    void TearDown() override {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
        // Restoring write and search permission first lets rm remove directories a test made
        // read-only.
        std::string cmd = "chmod -R u+rwx '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'";
        (void)std::system(cmd.c_str());
    }
    void setEnv(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unsetEnv(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }
    std::string dir;

private:
    void remember(const std::string& name) {
        const char* v = std::getenv(name.c_str());
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
