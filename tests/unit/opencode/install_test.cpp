/*
 * Exercises locating, validating and installing the opencode engine binary under the data
 * directory. The Install fixture points TMPDIR into the per-test directory and clears both version
 * variables, so each test starts from the pinned bundled version. leftovers() then reveals any
 * scratch file an installation left behind. Captured gives each operation an in-memory progress
 * stream, whose text must stay empty whenever nothing is installed. The costly extraction from the
 * bundled archive happens in a single test, which then checks that later Ensure and installBundled
 * calls reuse the same file.
 */
#include "opencode/install.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/proc.hpp"
#include "base/text.hpp"
#include "opencode/bundled/bundled.hpp"
#include "opencode/run.hpp"
#include "paths/paths.hpp"
#include "unit/temp_dir.hpp"

namespace {

// What an operation wrote to its progress stream.
class Captured {
public:
    // buf_ and len_ are declared before f_, so their initializers have already run when
    // open_memstream receives their addresses; declaring f_ first would reset them afterwards.
    Captured() : f_(::open_memstream(&buf_, &len_)) {}
    ~Captured() {
        // The stream is closed before the buffer is freed, because the buffer belongs to the
        // stream until fclose.
        std::fclose(f_);
        std::free(buf_);
    }
    std::FILE* stream() const { return f_; }
    std::string text() {
        // Flushing brings buf_ and len_ up to date with everything written so far; without it the
        // returned text could lag behind.
        std::fflush(f_);
        return std::string(buf_, len_);
    }

private:
    char* buf_ = nullptr;
    size_t len_ = 0;
    std::FILE* f_;
};

// The bundled version text is trimmed of surrounding whitespace before it is used as a folder
// name.
std::string pinned() { return std::string(base::trimSpace(bundled::Version())); }

class Install : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Pointing TMPDIR here keeps installer scratch files inside the test directory, where
        // leftovers() looks for them.
        setEnv("TMPDIR", dir);
        unsetEnv("NUVRA_AGENT_OPENCODE_VERSION");
        unsetEnv("NUVRA_AGENT_OPENCODE_TRACK_LATEST");
    }
    std::string enginePath(const std::string& version) {
        // Expected layout is <data dir>/opencode/<version>/opencode, so version 1.2.3 gives
        // .../opencode/1.2.3/opencode.
        return base::joinPath({*paths::DataDir(), "opencode", version, "opencode"});
    }
    // Names in TMPDIR that an installation left behind.
    std::vector<std::string> leftovers() {
        std::vector<std::string> out;
        for (const auto& name : base::listDir(dir).value_or(std::vector<std::string>{}))
            if (name.starts_with("opencode-")) out.push_back(name);
        return out;
    }
};

TEST_F(Install, BinaryPathRefusesAnythingButOnePlainElement) {
    // Empty, ".", "..", any slash and any NUL byte are refused. Strings holding a NUL need an
    // explicit length to keep it, and the message shows the NUL as \x00.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"(invalid opencode version "")"},
        {".", R"(invalid opencode version ".")"},
        {"..", R"(invalid opencode version "..")"},
        {"../x", R"(invalid opencode version "../x")"},
        {"1.2/3", R"(invalid opencode version "1.2/3")"},
        {"/", R"(invalid opencode version "/")"},
        {std::string("1.2\0/../x", 9), R"(invalid opencode version "1.2\x00/../x")"},
        {std::string("1.2\0", 4), R"(invalid opencode version "1.2\x00")"},
    };
    for (const auto& [version, message] : cases) {
        auto path = opencode::BinaryPath(version);
        ASSERT_FALSE(path) << base::quote(version);
        EXPECT_EQ(path.error().message(), message);
    }
    // Dots alone do not disqualify a name: "..." and "v1..2" are single plain elements, and
    // BinaryPath strips no leading v.
    for (const std::string version : {"1.2.3", "...", "v1..2", "1.0.0-beta.1"})
        EXPECT_EQ(opencode::BinaryPath(version).value_or(""), enginePath(version));
}

TEST_F(Install, EnsureRefusesABadOverrideBeforeTouchingAnything) {
    // Ensure strips one leading v, leaving "../../bin", which is rejected before any output is
    // written or any directory is created.
    setEnv("NUVRA_AGENT_OPENCODE_VERSION", "v../../bin");
    Captured progress;
    auto path = opencode::Ensure(progress.stream());
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), R"(invalid opencode version "../../bin")");
    EXPECT_EQ(progress.text(), "");
    EXPECT_FALSE(base::exists(*paths::DataDir()));
}

TEST_F(Install, EnsureTakesWhateverStandsAtTheEnginePath) {
    // An installed override needs no network; a directory counts as installed
    // too, and only the exec finds out.
    std::string override = enginePath("7.7.7");
    ASSERT_TRUE(base::mkdirAll(base::dirName(override), 0755));
    ASSERT_TRUE(base::writeFile(override, "#!/bin/sh\n", 0755));
    std::string pinnedDir = enginePath(pinned());
    ASSERT_TRUE(base::mkdirAll(pinnedDir, 0755));

    Captured progress;
    setEnv("NUVRA_AGENT_OPENCODE_VERSION", "v7.7.7");
    EXPECT_EQ(opencode::Ensure(progress.stream()).value_or(""), override);
    unsetEnv("NUVRA_AGENT_OPENCODE_VERSION");
    // With the override gone, the pinned version's path is returned even though a directory stands
    // there.
    EXPECT_EQ(opencode::Ensure(progress.stream()).value_or(""), pinnedDir);
    EXPECT_EQ(progress.text(), "");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    auto ran = opencode::Run(pinnedDir, {"--version"}, {});
    ASSERT_FALSE(ran);
    // The error text is "exec <path>: " followed by the lowercase system error.
    EXPECT_EQ(ran.error().message(), "exec " + pinnedDir + ": permission denied");
}

TEST_F(Install, RunReportsAMissingEngine) {
    auto ran = opencode::Run(dir + "/missing", {}, {});
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message(), "exec " + dir + "/missing: no such file or directory");
}

// One test, so that the 185 MB engine is extracted once however the runner
// splits the tests into processes.
TEST_F(Install, InstallsThePinnedEngineFromTheCarriedArchiveOnce) {
    ::umask(022);
    Captured progress;
    // With the umask fixed to 022 just above, the 0755 mode check below does not depend on the
    // runner's umask.
    auto path = opencode::installBundled(progress.stream());
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, enginePath(pinned()));
    // A real installation writes exactly one progress line.
    EXPECT_EQ(progress.text(), "nuvra-agent: installing bundled opencode v" + pinned() + "...\n");
    auto st = base::statPath(*path);
    ASSERT_TRUE(st);
    EXPECT_TRUE(S_ISREG(st->st_mode));
    EXPECT_EQ(st->st_mode & 07777, 0755u);
    // The version folder holds only the binary; nothing else from the archive is left beside it.
    EXPECT_EQ(base::listDir(base::dirName(*path)).value_or(std::vector<std::string>{}),
              std::vector<std::string>{"opencode"});
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    // The installed engine is the pinned release.
    auto ran = base::proc::run(*path, {*path, "--version"},
                               {.env = std::vector<std::string>{"HOME=" + dir + "/home", "TMPDIR=" + dir,
                                                                "PATH=/usr/bin:/bin"},
                                .searchPath = false,
                                .timeout = std::chrono::seconds(60),
                                .capture = true});
    // The engine runs with a minimal environment, no PATH search and a 60-second limit, and must
    // print the pinned version.
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_EQ(ran->status, 0) << ran->err;
    EXPECT_EQ(base::trimSpace(ran->out), pinned());

    // Later calls find it and say nothing.
    Captured again;
    EXPECT_EQ(opencode::installBundled(again.stream()).value_or(""), *path);
    EXPECT_EQ(opencode::Ensure(again.stream()).value_or(""), *path);
    EXPECT_EQ(again.text(), "");
    // The same inode shows that the second calls neither reinstalled nor replaced the file.
    EXPECT_EQ(base::statPath(*path)->st_ino, st->st_ino);
}

}  // namespace
