/*
 * Checks how an agent's name is taken from a markdown file and how personal agent directories are
 * listed. The first test writes each case under agents/, or leaves it absent, and compares
 * agentName with the front-matter name or the file name. The second test points
 * NUVRA_AGENT_USER_OPENCODE_DIR at a temporary tree and checks UserAgentNames in three situations:
 * with no directory, after filling agent/ and agents/, and with both that variable and HOME unset.
 */
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "embedded/adoption.hpp"
#include "embedded/embedded.hpp"
#include "unit/temp_dir.hpp"

namespace {

class AgentNameTest : public TempDirTest {
protected:
    // Parent directories are created first, so a case may sit several levels deep. A failed ASSERT
    // here returns only from this helper, and the calling test goes on.
    void file(const std::string& path, const std::string& content = "") {
        ASSERT_TRUE(base::mkdirAll(base::dirName(path), 0755));
        ASSERT_TRUE(base::writeFile(path, content, 0644));
    }
};

TEST_F(AgentNameTest, FrontMatterNameOrFileName) {
    // The table fixes the rules. A name counts only inside front matter opened by a --- line at
    // the very start, which may carry spaces and may stay unclosed. The key must be lowercase, at
    // column zero, with the colon right after it. Surrounding quotes are removed, both layers in
    // "'both'". Empty values are skipped, so a later name wins. Spaces are trimmed, but a comment
    // or a further colon stays in the value. Otherwise only an exact lowercase .md suffix is cut
    // from the file name, so .md gives "".
    struct Case {
        const char* file;
        std::optional<std::string> content;  // absent: no such file
        std::string want;
    } cases[] = {
        {"reviewer.md", "You review code.\n", "reviewer"},
        {"ghost.md", std::nullopt, "ghost"},
        {"double.md", "---\nname: \"Quoted Name\"\n---\nbody\n", "Quoted Name"},
        {"single.md", "---\ndescription: x\nname: 'Single'\n---\n", "Single"},
        {"mixed.md", "---\nname: \"'both'\"\n---\n", "both"},
        {"empty-then-set.md", "---\nname:\nname: \"\"\nname: second\n---\n", "second"},
        {"capital.md", "---\nName: x\n---\n", "capital"},
        {"indented.md", "---\n  name: x\n---\n", "indented"},
        {"space-before-colon.md", "---\nname : x\n---\n", "space-before-colon"},
        {"unclosed.md", "---\ndescription: d\nname:   late  \n", "late"},
        {"after-close.md", "---\ndescription: d\n---\nname: body\n", "after-close"},
        {"crlf.md", "---\r\nname: crlf\r\n---\r\n", "crlf"},
        {"padded-fence.md", "  ---  \nname: padded\n", "padded"},
        {"late-fence.md", "# Title\n---\nname: x\n---\n", "late-fence"},
        {"comment.md", "---\nname: bob # the reviewer\n---\n", "bob # the reviewer"},
        {"colon-in-value.md", "---\nname: a: b\n---\n", "a: b"},
        {".md", "", ""},
        {"upper.MD", "", "upper.MD"},
        {"notes", "", "notes"},
        {"empty.md", "", "empty"},
    };
    for (const auto& c : cases) {
        const std::string path = dir + "/agents/" + c.file;
        // Cases without content are never written, so ghost.md shows that a missing file still
        // yields its file name.
        if (c.content) file(path, *c.content);
        EXPECT_EQ(embedded::agentName(path), c.want) << c.file;
    }
}

TEST_F(AgentNameTest, UserAgentNamesListsAgentThenAgents) {
    const std::string personal = dir + "/personal";
    setEnv("NUVRA_AGENT_USER_OPENCODE_DIR", personal);
    EXPECT_EQ(*embedded::UserAgentNames(), std::vector<std::string>{});  // no personal directory

    file(personal + "/agent/b.md", "---\nname: Bee\n---\n");
    file(personal + "/agent/a.md");
    file(personal + "/agent/Reviewer.MD");          // suffix compared exactly
    file(personal + "/agent/notes.txt");
    file(personal + "/agent/dir.md/inner.md");      // a directory, even named .md
    file(personal + "/agents/a.md");                // listed again: no de-duplication
    file(dir + "/target.md", "---\nname: Linked\n---\n");
    // A symbolic link is listed, and the name comes from its target's front matter.
    ASSERT_EQ(::symlink((dir + "/target.md").c_str(), (personal + "/agents/z.md").c_str()), 0);
    file(personal + "/command/c.md");               // commands are not agents

    auto names = embedded::UserAgentNames();
    ASSERT_TRUE(names) << names.error().message();
    // agent/ comes before agents/. Within agent/, a.md precedes b.md, which reports Bee: the order
    // follows file names, since sorting the results would put "Bee" before "a".
    EXPECT_EQ(*names, (std::vector<std::string>{"a", "Bee", "a", "Linked"}));

    unsetEnv("NUVRA_AGENT_USER_OPENCODE_DIR");
    unsetEnv("HOME");
    // Without the override and HOME the personal directory cannot be resolved, and the call fails
    // instead of returning an empty list.
    EXPECT_EQ(embedded::UserAgentNames().error().message(), "resolve home dir: $HOME is not defined");
}

}  // namespace
