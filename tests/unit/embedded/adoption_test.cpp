/*
 * Tests importUserAssets, which adopts a personal opencode directory into a managed one using
 * symlinks and records what it adopted in a marker file under the config home. An asset directory
 * missing on the managed side is linked whole. One that already exists there gets links only for
 * its missing entries. The marker is JSON with a time and the adopted list, and its mere presence
 * stops later runs. In each failure case tested, no marker is written, although links made before
 * the failure stay in place.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/fs.hpp"
#include "base/time.hpp"
#include "embedded/adoption.hpp"
#include "embedded/embedded.hpp"
#include "unit/temp_dir.hpp"

namespace {

// Returns the link's target, or "" when the path is no link or cannot be read. readlink adds no
// terminator, so n bounds the string.
std::string linkTarget(const std::string& path) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

class AdoptionTest : public TempDirTest {
protected:
    // The personal directory comes from NUVRA_AGENT_USER_OPENCODE_DIR. Only the managed directory
    // exists at the start, so each test builds the personal tree it needs.
    void SetUp() override {
        TempDirTest::SetUp();
        personal = dir + "/personal";
        configHome = dir + "/data/config";
        managed = configHome + "/opencode";
        marker = configHome + "/.user-assets-imported";
        setEnv("NUVRA_AGENT_USER_OPENCODE_DIR", personal);
        ASSERT_TRUE(base::mkdirAll(managed, 0755));
    }
    void file(const std::string& path, const std::string& content = "") {
        ASSERT_TRUE(base::mkdirAll(base::dirName(path), 0755));
        ASSERT_TRUE(base::writeFile(path, content, 0644));
    }
    void link(const std::string& target, const std::string& at) {
        ASSERT_TRUE(base::mkdirAll(base::dirName(at), 0755));
        ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
    }
    // The marker's "adopted" list, after checking the file's form.
    std::vector<std::string> adopted() {
        // The file must be exactly its own two-space dump plus a newline, with "time" as the first
        // key. The time is 20 characters, as in YYYY-MM-DDThh:mm:ssZ, and must survive a
        // parse-and-format round trip. The mode must be 0644.
        auto text = base::readFile(marker);
        EXPECT_TRUE(text) << "no marker";
        if (!text) return {};
        EXPECT_TRUE(text->ends_with("\n"));
        auto j = nlohmann::ordered_json::parse(*text);
        EXPECT_EQ(j.dump(2) + "\n", *text);
        EXPECT_EQ(j.begin().key(), "time");
        auto t = j["time"].get<std::string>();
        EXPECT_EQ(t.size(), 20u) << t;  // whole seconds, "Z"
        EXPECT_EQ(base::formatRFC3339(*base::parseRFC3339(t)), t);
        struct stat st {};
        EXPECT_EQ(::stat(marker.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        return j["adopted"].get<std::vector<std::string>>();
    }
    std::string personal, configHome, managed, marker;
};

// With no personal directory, nothing is linked, yet the marker is written with an empty list, so
// a later run does nothing.
TEST_F(AdoptionTest, NoPersonalDirectoryStillWritesTheMarker) {
    ASSERT_TRUE(embedded::importUserAssets(configHome, managed));
    EXPECT_TRUE(base::readFile(marker)->ends_with(",\n  \"adopted\": []\n}\n")) << *base::readFile(marker);
    EXPECT_EQ(adopted(), std::vector<std::string>{});
    EXPECT_EQ(*base::listDir(managed), std::vector<std::string>{});
}

// Only the asset directory names are adopted, and only when they are directories, whether reached
// directly or through a link. Whole-directory entries end in "/" and come out in sorted order.
TEST_F(AdoptionTest, WholeDirectoriesAreLinkedInOrder) {
    file(personal + "/agent/review.md");
    file(dir + "/elsewhere/plan.md");
    link(dir + "/elsewhere", personal + "/agents");  // a link to a directory counts
    file(personal + "/command", "not a directory");  // ignored
    file(personal + "/commands/ship.md");
    file(personal + "/other/x.md");  // not an asset directory

    ASSERT_TRUE(embedded::importUserAssets(configHome, managed));
    EXPECT_EQ(adopted(), (std::vector<std::string>{"agent/", "agents/", "commands/"}));
    EXPECT_EQ(linkTarget(managed + "/agent"), personal + "/agent");
    EXPECT_EQ(linkTarget(managed + "/agents"), personal + "/agents");
    EXPECT_EQ(linkTarget(managed + "/commands"), personal + "/commands");
    EXPECT_FALSE(base::exists(managed + "/command"));
    EXPECT_EQ(*base::listDir(managed), (std::vector<std::string>{"agent", "agents", "commands"}));
}

// a.md keeps its managed content. c.md already exists as a dangling link and is left alone, so
// existence is judged without following links. That leaves b.md and sub to be linked. sub is
// linked as a whole, yet its entry has no trailing slash.
TEST_F(AdoptionTest, AnExistingManagedDirectoryGetsOnlyTheMissingEntries) {
    file(managed + "/command/a.md", "managed");
    link(dir + "/nowhere.md", managed + "/command/c.md");  // dangling, yet existing
    file(personal + "/command/a.md", "personal");
    file(personal + "/command/b.md", "personal");
    file(personal + "/command/c.md", "personal");
    file(personal + "/command/sub/d.md");

    ASSERT_TRUE(embedded::importUserAssets(configHome, managed));
    EXPECT_EQ(adopted(), (std::vector<std::string>{"command/b.md", "command/sub"}));
    EXPECT_EQ(*base::readFile(managed + "/command/a.md"), "managed");
    EXPECT_EQ(linkTarget(managed + "/command/b.md"), personal + "/command/b.md");
    EXPECT_EQ(linkTarget(managed + "/command/sub"), personal + "/command/sub");
    EXPECT_EQ(linkTarget(managed + "/command/c.md"), dir + "/nowhere.md");
}

// An empty marker blocks adoption and is not rewritten. After it is removed, the rerun adopts only
// commands, because agent is already linked.
TEST_F(AdoptionTest, TheMarkerStopsAdoptionAndARerunLinksNothingTwice) {
    file(personal + "/agent/review.md");
    ASSERT_TRUE(embedded::importUserAssets(configHome, managed));
    EXPECT_EQ(adopted(), std::vector<std::string>{"agent/"});

    file(personal + "/commands/ship.md");
    ASSERT_TRUE(base::writeFile(marker, "", 0644));  // present, whatever its content
    ASSERT_TRUE(embedded::importUserAssets(configHome, managed));
    EXPECT_FALSE(base::exists(managed + "/commands"));
    EXPECT_EQ(*base::readFile(marker), "");

    ASSERT_TRUE(base::removeFile(marker));
    ASSERT_TRUE(embedded::importUserAssets(configHome, managed));
    EXPECT_EQ(adopted(), std::vector<std::string>{"commands/"});
    EXPECT_EQ(linkTarget(managed + "/agent"), personal + "/agent");
}

// The managed path itself, a link to it, and a form with "./" and a trailing slash all count as
// the same directory. In each case nothing is adopted and no marker is written.
TEST_F(AdoptionTest, ThePersonalDirectoryBeingTheManagedOneAdoptsNothing) {
    file(managed + "/agent/review.md");
    link(managed, dir + "/via-link");
    for (const std::string& p : {managed, dir + "/via-link", managed + "/./"}) {
        SCOPED_TRACE(p);
        setEnv("NUVRA_AGENT_USER_OPENCODE_DIR", p);
        ASSERT_TRUE(embedded::importUserAssets(configHome, managed));
        EXPECT_FALSE(base::exists(marker));
        EXPECT_EQ(*base::listDir(managed), std::vector<std::string>{"agent"});
    }
}

TEST_F(AdoptionTest, FailuresNameTheirStepAndLeaveNoMarker) {
    file(personal + "/agent/review.md");

    // The managed directory's parent is a regular file: the whole-directory link fails.
    file(dir + "/blocked");
    // The managed directory sits under a regular file, so the symlink fails with "not a
    // directory".
    auto s = embedded::importUserAssets(configHome, dir + "/blocked/opencode");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(),
              "adopt agent: symlink " + personal + "/agent " + dir + "/blocked/opencode/agent: not a directory");
    EXPECT_FALSE(base::exists(marker));

    // A regular file where the managed agent directory is.
    file(managed + "/agent");
    s = embedded::importUserAssets(configHome, managed);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "adopt agent: mkdir " + managed + "/agent: not a directory");
    EXPECT_FALSE(base::exists(marker));

    // The marker cannot be queried: the config home is a file.
    s = embedded::importUserAssets(dir + "/blocked", managed);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "stat adoption marker: stat " + dir + "/blocked/.user-assets-imported: not a directory");

    // The marker cannot be written: its directory is missing.
    ASSERT_TRUE(base::removeFile(managed + "/agent"));
    // The marker's directory is missing, so writing it fails only after the agent link has been
    // made.
    s = embedded::importUserAssets(dir + "/missing", managed);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(),
              "write adoption marker: open " + dir + "/missing/.user-assets-imported: no such file or directory");
    EXPECT_EQ(linkTarget(managed + "/agent"), personal + "/agent");  // made before the marker failed

    // Without the override and without HOME, the personal directory cannot be resolved, and the
    // import fails with that error.
    unsetEnv("NUVRA_AGENT_USER_OPENCODE_DIR");
    unsetEnv("HOME");
    s = embedded::importUserAssets(configHome, managed);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "resolve home dir: $HOME is not defined");
}

// An existing destination is never replaced: symlink fails with "file exists", and the message
// names both paths.
TEST_F(AdoptionTest, LinksAreMadeOnceAndNeverReplaced) {
    file(dir + "/src.md");
    ASSERT_TRUE(embedded::linkOrCopyFile(dir + "/src.md", dir + "/dst.md"));
    EXPECT_EQ(linkTarget(dir + "/dst.md"), dir + "/src.md");
    auto s = embedded::linkOrCopyFile(dir + "/other.md", dir + "/dst.md");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "symlink " + dir + "/other.md " + dir + "/dst.md: file exists");
    s = embedded::linkOrCopyDir(dir + "/d", dir + "/src.md");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "symlink " + dir + "/d " + dir + "/src.md: file exists");
}

TEST_F(AdoptionTest, AdoptEntriesReportsAMissingSource) {
    // The managed agent directory is not created when the source cannot be opened.
    auto r = embedded::adoptEntries(dir + "/absent", managed + "/agent");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "open " + dir + "/absent: no such file or directory");
    EXPECT_FALSE(base::exists(managed + "/agent"));
}

// Paths that exist are compared after resolving links, "." components and trailing slashes. Paths
// that cannot be resolved are compared in their cleaned form.
TEST_F(AdoptionTest, SameDirComparesResolvedPaths) {
    ASSERT_TRUE(base::mkdirAll(dir + "/real/sub", 0755));
    link(dir + "/real", dir + "/alias");
    struct Case {
        std::string a, b;
        bool same;
    } cases[] = {
        {dir + "/real", dir + "/alias", true},
        {dir + "/alias/sub", dir + "/real/./sub/", true},
        {dir + "/real", dir + "/real/sub", false},
        {dir + "/gone/./x", dir + "/gone/x", true},  // unresolvable: compared cleaned
        {dir + "/gone/x", dir + "/gone/y", false},
    };
    for (const auto& c : cases) EXPECT_EQ(embedded::sameDir(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

// The override is used exactly as given. When it is empty, the result is XDG_CONFIG_HOME/opencode
// with its doubled slash avoided. When that is empty too, it is .config/opencode under HOME.
// Without HOME, an error is returned.
TEST_F(AdoptionTest, UserOpencodeDirFollowsTheEnvironment) {
    EXPECT_EQ(*embedded::UserOpencodeDir(), personal);
    setEnv("NUVRA_AGENT_USER_OPENCODE_DIR", "rel//dir/");
    EXPECT_EQ(*embedded::UserOpencodeDir(), "rel//dir/");  // as given, not cleaned
    setEnv("NUVRA_AGENT_USER_OPENCODE_DIR", "");
    setEnv("XDG_CONFIG_HOME", "/x/conf/");
    EXPECT_EQ(*embedded::UserOpencodeDir(), "/x/conf/opencode");
    setEnv("XDG_CONFIG_HOME", "");
    EXPECT_EQ(*embedded::UserOpencodeDir(), dir + "/home/.config/opencode");
    unsetEnv("HOME");
    EXPECT_EQ(embedded::UserOpencodeDir().error().message(), "resolve home dir: $HOME is not defined");
}

}  // namespace
