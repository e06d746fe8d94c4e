/*
 * Tests embedded::materialize, which builds a config home and a managed runtime directory under a
 * data directory from the embedded payload. It returns the two paths the engine needs, writes
 * warnings to a FILE* and fails with a message naming the step. The fixture points the personal
 * agent directory into the temp tree and collects warnings in memory. Tests call run() once or
 * several times on the same data directory to check a first build, reruns, user files, planted
 * links, umask, permissions and the lone copyEmbed helper.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "embedded/materialize.hpp"
#include "embedded/payload.hpp"
#include "unit/temp_dir.hpp"

namespace {

// Keeps only the permission and special bits, dropping the file type. A failed stat is reported
// with its path and yields 0.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The embedded bytes as a string, the reference each written file must equal.
std::string payload(std::string_view path) { return std::string(*embedded::readPayload(path)); }

// What materialize writes as warnings, collected in memory.
class Warnings {
public:
    // buf_ and size_ are declared before file_. Their initialisers therefore run first and do not
    // overwrite what open_memstream stores in them.
    Warnings() : file_(::open_memstream(&buf_, &size_)) {}
    // fclose comes before free because closing flushes the stream and may move buf_ one last time.
    ~Warnings() {
        std::fclose(file_);
        std::free(buf_);
    }
    std::FILE* file() { return file_; }
    std::string text() {
        // buf_ and size_ show what was written only after a flush.
        std::fflush(file_);
        return std::string(buf_, size_);
    }

private:
    char* buf_ = nullptr;
    size_t size_ = 0;
    std::FILE* file_;
};

class MaterializeTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        data = dir + "/data";
        personal = dir + "/personal";
        setEnv("NUVRA_AGENT_USER_OPENCODE_DIR", personal);
    }
    base::Result<embedded::Materialized> run() { return embedded::materialize(data, warnings.file()); }
    // Dereferences the result, so it is only for files the test expects to exist.
    std::string read(const std::string& rel) { return *base::readFile(data + "/" + rel); }

    std::string data;
    std::string personal;
    Warnings warnings;
};

TEST_F(MaterializeTest, AnEmptyDataDirectoryGetsTheWholeTree) {
    auto m = run();
    ASSERT_TRUE(m) << m.error().message();
    // The config home is data/config, and the engine's config file is the managed runtime copy.
    EXPECT_EQ(m->configHome, data + "/config");
    EXPECT_EQ(m->configFile, data + "/runtime/opencode.json");
    EXPECT_EQ(warnings.text(), "");

    EXPECT_EQ(read("config/opencode/themes/nuvra.json"), payload("payload/config-dir/themes/nuvra.json"));
    EXPECT_EQ(read("config/opencode/tui.json"), payload("payload/config-dir/tui.json"));
    // A stub user configuration holding only the schema is written because none existed.
    EXPECT_EQ(read("config/opencode/opencode.json"), "{\n  \"$schema\": \"https://opencode.ai/config.json\"\n}\n");
    EXPECT_EQ(read("runtime/NUVRA.md"), payload("payload/NUVRA.md"));

    const std::string managed = read("runtime/opencode.json");
    // The managed file is the template with its placeholder replaced by the absolute rules path.
    // The next line checks that it sits in the two-space layout.
    EXPECT_EQ(managed, base::replaceAll(payload("payload/opencode.json"), "__NUVRA_INSTRUCTIONS__",
                                        data + "/runtime/NUVRA.md"));
    EXPECT_NE(managed.find("  \"instructions\": [\n    \"" + data + "/runtime/NUVRA.md\"\n  ],\n"), std::string::npos);
    EXPECT_EQ(managed.find("__NUVRA_INSTRUCTIONS__"), std::string::npos);
    // The second managed copy inside the config home matches the runtime one byte for byte.
    EXPECT_EQ(read("config/opencode/config.json"), managed);

    // The marker is written once adoption of personal agents has succeeded.
    EXPECT_TRUE(base::exists(data + "/config/.user-assets-imported"));
    for (const char* d : {"config", "config/opencode", "config/opencode/themes", "runtime"})
        EXPECT_EQ(modeOf(data + "/" + d), 0755u) << d;
    for (const char* f : {"config/opencode/themes/nuvra.json", "config/opencode/tui.json", "config/opencode/opencode.json",
                          "config/opencode/config.json", "runtime/NUVRA.md", "runtime/opencode.json"})
        EXPECT_EQ(modeOf(data + "/" + f), 0644u) << f;
}

// Edits both user and managed files, then reruns. User files survive, the stray runtime/extra is
// gone, and each managed file returns to its payload content.
TEST_F(MaterializeTest, ARerunRestoresTheManagedFilesAndKeepsTheUserOnes) {
    ASSERT_TRUE(run());
    const std::string userConfig = "{ \"mcp\": {} }";
    ASSERT_TRUE(base::writeFile(data + "/config/opencode/opencode.json", userConfig, 0644));
    ASSERT_TRUE(base::writeFile(data + "/config/keep.txt", "mine", 0644));
    ASSERT_TRUE(base::writeFile(data + "/runtime/extra", "x", 0644));
    for (const char* f : {"runtime/opencode.json", "config/opencode/config.json", "config/opencode/themes/nuvra.json",
                          "runtime/NUVRA.md"})
        ASSERT_TRUE(base::writeFile(data + "/" + f, "edited", 0644));

    auto m = run();
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(read("config/opencode/opencode.json"), userConfig);
    EXPECT_EQ(read("config/keep.txt"), "mine");
    EXPECT_EQ(*base::listDir(data + "/runtime"), (std::vector<std::string>{"NUVRA.md", "opencode.json"}));
    EXPECT_EQ(read("runtime/opencode.json"), read("config/opencode/config.json"));
    EXPECT_NE(read("runtime/opencode.json").find("\"model\": \"nuvra/nuvra-code\""), std::string::npos);
    EXPECT_EQ(read("config/opencode/themes/nuvra.json"), payload("payload/config-dir/themes/nuvra.json"));
    EXPECT_EQ(read("runtime/NUVRA.md"), payload("payload/NUVRA.md"));
}

// A user configuration that is a link to non-JSON with mode 0600 is neither rewritten nor
// re-permissioned.
TEST_F(MaterializeTest, AUserConfigurationOfAnyKindIsLeftAlone) {
    ASSERT_TRUE(base::mkdirAll(data + "/config/opencode", 0755));
    const std::string elsewhere = dir + "/my-config.json";
    ASSERT_TRUE(base::writeFile(elsewhere, "not even JSON", 0600));
    ASSERT_EQ(::symlink(elsewhere.c_str(), (data + "/config/opencode/opencode.json").c_str()), 0);
    ASSERT_TRUE(run());
    EXPECT_EQ(*base::readFile(elsewhere), "not even JSON");
    EXPECT_EQ(modeOf(elsewhere), 0600u);
}

TEST_F(MaterializeTest, AFailingAdoptionOnlyWarns) {
    ASSERT_TRUE(base::mkdirAll(personal + "/agent", 0755));
    ASSERT_TRUE(base::writeFile(personal + "/agent/review.md", "", 0644));
    // A regular file where the managed agent directory would go.
    ASSERT_TRUE(base::mkdirAll(data + "/config/opencode", 0755));
    ASSERT_TRUE(base::writeFile(data + "/config/opencode/agent", "", 0644));

    auto m = run();
    ASSERT_TRUE(m) << m.error().message();
    // Adoption fails because a regular file stands where the agent directory must go. The error is
    // written as one warning line, and run() still succeeds.
    EXPECT_EQ(warnings.text(), "nuvra-agent: could not adopt personal opencode agents: adopt agent: mkdir " + data +
                                   "/config/opencode/agent: not a directory\n");
    // With no marker, adoption is tried again on the next run. The rest of the tree is still
    // built.
    EXPECT_FALSE(base::exists(data + "/config/.user-assets-imported"));
    EXPECT_EQ(read("runtime/opencode.json"), read("config/opencode/config.json"));
    EXPECT_EQ(read("runtime/NUVRA.md"), payload("payload/NUVRA.md"));
}

TEST_F(MaterializeTest, EachStepReportsItsFailure) {
    struct Case {
        const char* name;
        // Capture-less lambdas convert to this function pointer. An ASSERT inside one returns only
        // from the lambda.
        void (*arrange)(const std::string& data);
        std::string want;  // "<data>" stands for the data directory
    } cases[] = {
        {"data directory under a file",
         [](const std::string& d) { ASSERT_TRUE(base::writeFile(d, "", 0644)); },
         "create config home: mkdir <data>: not a directory"},
        {"theme path is a directory",
         [](const std::string& d) { ASSERT_TRUE(base::mkdirAll(d + "/config/opencode/themes/nuvra.json", 0755)); },
         "write <data>/config/opencode/themes/nuvra.json: open <data>/config/opencode/themes/nuvra.json: is a directory"},
        {"user configuration loops",
         [](const std::string& d) {
             ASSERT_TRUE(base::mkdirAll(d + "/config/opencode/themes", 0755));
             // The relative link names itself, so stat fails with too many levels of symbolic
             // links. The themes mkdir creates the parent the link needs.
             ASSERT_EQ(::symlink("opencode.json", (d + "/config/opencode/opencode.json").c_str()), 0);
         },
         "stat user config: stat <data>/config/opencode/opencode.json: too many levels of symbolic links"},
        {"second copy path is a directory",
         [](const std::string& d) { ASSERT_TRUE(base::mkdirAll(d + "/config/opencode/config.json", 0755)); },
         "write managed config.json: open <data>/config/opencode/config.json: is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from no data directory at all and adds exactly one obstacle.
        ASSERT_TRUE(base::removeAll(data));
        c.arrange(data);
        auto m = run();
        ASSERT_FALSE(m);
        // Each message starts with the failing step, then gives the system call's path and reason.
        EXPECT_EQ(m.error().message(), base::replaceAll(c.want, "<data>", data));
    }
}

TEST_F(MaterializeTest, PlantedLinksAreReplacedAndNeverWrittenThrough) {
    ASSERT_TRUE(run());
    const std::string victim = dir + "/victim";
    struct Case {
        const char* rel;
        bool hardLink;
    } cases[] = {
        {"config/opencode/config.json", false},     {"config/opencode/themes/nuvra.json", false},
        {"config/opencode/tui.json", false},        {"runtime/opencode.json", false},
        {"config/opencode/config.json", true},      {"runtime/NUVRA.md", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rel) + (c.hardLink ? " (hard link)" : ""));
        const std::string path = data + "/" + c.rel;
        // The content expected after the rerun is read before the file is replaced by a link.
        const std::string want = base::readFile(path).value_or("<missing>");
        ASSERT_TRUE(base::writeFile(victim, "precious", 0644));
        ASSERT_TRUE(base::removeFile(path));
        // A hard link makes the managed path and victim share an inode. A symbolic link points at
        // victim.
        ASSERT_EQ(c.hardLink ? ::link(victim.c_str(), path.c_str()) : ::symlink(victim.c_str(), path.c_str()), 0);
        auto m = run();
        ASSERT_TRUE(m) << m.error().message();
        EXPECT_EQ(base::readFile(victim).value_or("<missing>"), "precious");
        auto st = base::lstatPath(path);
        ASSERT_TRUE(st);
        EXPECT_TRUE(S_ISREG(st->st_mode));
        // A regular file with link count 1 shows the link was replaced by a new file, not written
        // through.
        EXPECT_EQ(st->st_nlink, 1u);
        EXPECT_EQ(base::readFile(path).value_or("<missing>"), want);
        // Removing victim gives the next hard-link case a fresh inode.
        ASSERT_TRUE(base::removeFile(victim));
    }

    // A dangling link where the user configuration belongs counts as the
    // user's own: no stub is written through it to wherever it points.
    const std::string userConfig = data + "/config/opencode/opencode.json";
    ASSERT_TRUE(base::removeFile(userConfig));
    ASSERT_EQ(::symlink((dir + "/elsewhere.json").c_str(), userConfig.c_str()), 0);
    ASSERT_TRUE(run());
    EXPECT_FALSE(base::exists(dir + "/elsewhere.json"));
    // The link itself is left in place, still a link.
    EXPECT_TRUE(S_ISLNK(base::lstatPath(userConfig)->st_mode));
}

TEST_F(MaterializeTest, ARestrictiveUmaskDoesNotMakeEveryLaunchRebuildTheTree) {
    // Under umask 077 a plain create would give 0700 and 0600. The test checks that the second run
    // neither rebuilds anything nor leaves those modes behind.
    const mode_t saved = ::umask(077);
    ASSERT_TRUE(run());
    // Held open, so that a rebuilt entry cannot come back under the same inode.
    int runtimeDir = ::open((data + "/runtime").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int config = ::open((data + "/runtime/opencode.json").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(runtimeDir, 0);
    ASSERT_GE(config, 0);
    ASSERT_TRUE(run());
    ::umask(saved);
    struct stat held {};
    ASSERT_EQ(::fstat(runtimeDir, &held), 0);
    // Equal inodes mean the directory and file the test holds open are still the ones in place.
    EXPECT_EQ(held.st_ino, base::lstatPath(data + "/runtime")->st_ino) << "the managed directory was rebuilt";
    ASSERT_EQ(::fstat(config, &held), 0);
    EXPECT_EQ(held.st_ino, base::lstatPath(data + "/runtime/opencode.json")->st_ino) << "the managed file was rewritten";
    ::close(runtimeDir);
    ::close(config);
    // The modes come out 0755 and 0644 even under the restrictive umask.
    for (const char* rel : {"config", "config/opencode", "config/opencode/themes", "runtime"})
        EXPECT_EQ(modeOf(data + "/" + rel), 0755u) << rel;
    for (const char* rel : {"runtime/opencode.json", "runtime/NUVRA.md", "config/opencode/config.json"})
        EXPECT_EQ(modeOf(data + "/" + rel), 0644u) << rel;
}

// Root may remove and create anything, so these need an ordinary user.
TEST_F(MaterializeTest, TheManagedDirectoryMustBeReplaceable) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    ASSERT_TRUE(run());
    // With data read-only the existing runtime directory cannot be removed, and the error names
    // the clear step.
    ASSERT_EQ(::chmod(data.c_str(), 0555), 0);
    auto m = run();
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), "clear managed dir: remove " + data + "/runtime: permission denied");

    ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
    ASSERT_TRUE(base::removeAll(data + "/runtime"));
    // With runtime already gone, the failure moves to creating it again.
    ASSERT_EQ(::chmod(data.c_str(), 0555), 0);
    m = run();
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), "create managed dir: mkdir " + data + "/runtime: permission denied");
}

TEST_F(MaterializeTest, CopyEmbedNamesAMissingPayloadFile) {
    // A missing embedded path fails, names the path and creates no output file.
    auto s = embedded::copyEmbed("payload/missing.md", dir + "/out.md");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "read embedded payload/missing.md: open payload/missing.md: file does not exist");
    EXPECT_FALSE(base::exists(dir + "/out.md"));

    // Missing parents are created with mode 0755.
    ASSERT_TRUE(embedded::copyEmbed("payload/NUVRA.md", dir + "/a/b/rules.md"));
    EXPECT_EQ(*base::readFile(dir + "/a/b/rules.md"), payload("payload/NUVRA.md"));
    EXPECT_EQ(modeOf(dir + "/a/b"), 0755u);
}

}  // namespace
