/*
 * Tests extraction of the engine binary from zip and gzip-compressed tar archives built by the
 * fixtures, once from a file path and once from an in-memory byte span, which must leave the same
 * output. Success cases check which entry is chosen and that the result is a 0755 file; failure
 * cases pin exact messages, including CRC mismatches and the size cap. The entry-name rule is
 * tested on its own, and writeExecutable is driven directly through Script or a block-producing
 * lambda to cover holes, source failures, the cap and an unwritable path.
 */
#include "opencode/extract.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "unit/temp_dir.hpp"
#include "unit/opencode/archive_fixtures.hpp"

namespace {

using fixtures::Entry;
using fixtures::Kind;

// A small script used as the engine; its bytes are the content expected at dest.
const std::string kEngine = "#!/bin/sh\necho engine\n";

// Views the string's bytes without copying, so the span is valid only while s is.
std::span<const unsigned char> bytesOf(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

class Extract : public TempDirTest {
protected:
    std::string write(const std::string& name, const std::string& data) {
        std::string path = dir + "/" + name;
        EXPECT_TRUE(base::writeFile(path, data, 0644));
        return path;
    }
    // dest sits in dir beside the archive, so removing it never touches the archive.
    std::string dest() const { return dir + "/opencode.partial"; }

    // Runs the extraction from a file and from memory, which must agree.
    std::vector<base::Status> both(const std::string& archive) {
        // The archive file is written as dir/archive, overwritten on every call, so both runs read
        // the same bytes.
        std::string path = write("archive", archive);
        std::vector<base::Status> results;
        results.push_back(opencode::extractBinary(path, dest()));
        std::string fromFile = base::readFile(dest()).value_or("<none>");
        (void)base::removeFile(dest());
        // dest was removed between runs so the memory run cannot pass on the file run's output;
        // the memory result stays at dest for the caller to check.
        results.push_back(opencode::extractBinaryFrom(bytesOf(archive), dest()));
        std::string fromMemory = base::readFile(dest()).value_or("<none>");
        EXPECT_EQ(fromFile, fromMemory) << "file and memory extraction differ";
        return results;
    }
};

struct Yields {
    const char* what;
    std::string archive;
    std::string content;
};

// Every case yields the first regular entry whose last path element is the engine name;
// directories, links and wrong names before it are skipped and later matches ignored.
TEST_F(Extract, TakesTheFirstEngineEntryAndSkipsEverythingElse) {
    const std::vector<Yields> cases = {
        {"zip: directory entry before the file",
         fixtures::zip({{"opencode/", "", Kind::Dir}, {"opencode/opencode", kEngine}}), kEngine},
        {"zip stored: nested opencode.exe", fixtures::zip({{"bin/opencode.exe", kEngine}}, {.deflate = false}), kEngine},
        {"zip: wrong names and a symlink come first",
         fixtures::zip({{"OpenCode", "no"}, {"opencode-cli", "no"}, {"opencode", "target", Kind::Symlink},
                        {"x/opencode", kEngine}, {"opencode", "second"}}),
         kEngine},
        {"tar.gz: nested opencode.exe", fixtures::gzip(fixtures::tar({{"bin/opencode.exe", kEngine}})), kEngine},
        {"tar.gz: links and a directory named opencode are skipped",
         fixtures::gzip(fixtures::tar({{"opencode", "elsewhere", Kind::Symlink},
                                       {"a/opencode", "opencode", Kind::Hardlink},
                                       {"opencode/", "", Kind::Dir},
                                       {"OpenCode", "no"},
                                       {"pkg/opencode", kEngine},
                                       {"opencode", "later"}})),
         kEngine},
        {"tar.gz: old-style entry without a type", fixtures::gzip(fixtures::tar({{"opencode", kEngine, Kind::OldStyleFile}})),
         kEngine},
        {"zip: content spanning many deflate blocks", fixtures::zip({{"opencode", std::string(300000, 'x') + "end"}}),
         std::string(300000, 'x') + "end"},
    };
    ::umask(022);
    // The umask 022 set above keeps the expected 0755 from being narrowed by the runner's own
    // umask.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // ASSERT inside the loop stops the whole test at the first failing case, and SCOPED_TRACE
        // names that case.
        for (const auto& result : both(c.archive)) ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(base::readFile(dest()).value_or("<none>"), c.content);
        auto st = base::statPath(dest());
        ASSERT_TRUE(st);
        EXPECT_EQ(st->st_mode & 07777, 0755u);
        (void)base::removeFile(dest());
    }
}

struct Fails {
    const char* what;
    std::string archive;
    std::string message;
};

TEST_F(Extract, ReportsArchivesWithoutAUsableEngine) {
    const std::string zipped = fixtures::zip({{"opencode", kEngine}});
    const std::string stored = fixtures::zip({{"opencode", kEngine}}, {.deflate = false});
    // flipped changes one content byte while the headers keep the original CRC, so the reader
    // computes damaged's CRC and reports both values.
    std::string flipped = stored;
    flipped[flipped.find("echo")] = 'E';
    std::string damaged = kEngine;
    damaged[damaged.find("echo")] = 'E';
    // The tar is 512 + 4096 + 1024 bytes; cutting 200 from the gzip removes the 8-byte trailer and
    // 192 bytes of the closing zero blocks, so input ends mid-stream.
    const std::string tgz = fixtures::gzip(fixtures::tar({{"opencode", std::string(4096, 'e')}}));

    const std::vector<Fails> cases = {
        {"zero bytes", "", "EOF"},
        {"one byte", "\x1f", "unexpected EOF"},
        {"zip: only wrong names", fixtures::zip({{"OpenCode", "x"}, {"opencode-cli", "x"}, {"opencode.sh", "x"}}),
         "no opencode binary found in archive"},
        {"zip: only a directory and a link", fixtures::zip({{"opencode/", "", Kind::Dir}, {"opencode", "x", Kind::Symlink}}),
         "no opencode binary found in archive"},
        {"tar.gz: only links and a directory",
         fixtures::gzip(fixtures::tar({{"opencode/", "", Kind::Dir}, {"bin/opencode", "../x", Kind::Symlink},
                                       {"opencode.exe", "bin/opencode", Kind::Hardlink}})),
         "no opencode binary found in archive"},
        {"plain tar is read as a zip", fixtures::tar({{"opencode", kEngine}}), "Unrecognized archive format"},
        {"not an archive", "#!/bin/sh\nexit 0\n", "Unrecognized archive format"},
        {"zip cut before its central directory", zipped.substr(0, zipped.size() / 2), "Unrecognized archive format"},
        {"tar.gz cut short", tgz.substr(0, tgz.size() - 200), "truncated gzip input"},
        {"gzip magic over garbage", "\x1f\x8bnot really gzip at all", "Unrecognized archive format"},
        {"stored zip with a changed byte", flipped,
         fmt::format("ZIP bad CRC: 0x{:x} should be 0x{:x}", fixtures::crc32(damaged), fixtures::crc32(kEngine))},
        {"deflated zip with a wrong CRC", fixtures::zip({{"opencode", kEngine}}, {.crc = 0x12345678}),
         fmt::format("ZIP bad CRC: 0x{:x} should be 0x12345678", fixtures::crc32(kEngine))},
        {"tar.gz: empty engine", fixtures::gzip(fixtures::tar({{"opencode", ""}})), "opencode entry is empty"},
        {"zip: empty engine", fixtures::zip({{"opencode", ""}}), "opencode entry is empty"},
        // 2 GiB announced by the header, as a small crafted archive can: refused before a byte is written.
        {"tar.gz: engine larger than the cap",
         fixtures::gzip(fixtures::tar({{.name = "opencode", .data = "x", .size = 2ULL << 30}})),
         "opencode entry larger than 512 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& result : both(c.archive)) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), c.message);
        }
        // Only the cap case checks that dest is absent: the announced size is refused before the
        // output is created.
        if (c.message.starts_with("opencode entry larger")) EXPECT_FALSE(base::exists(dest()));
        (void)base::removeFile(dest());
    }
}

TEST_F(Extract, NoBinaryIsASentinel) {
    auto result = opencode::extractBinary(write("a.zip", fixtures::zip({{"OpenCode", "x"}})), dest());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(opencode::ErrNoBinary));
}

TEST_F(Extract, MissingArchiveIsAnOpenError) {
    auto result = opencode::extractBinary(dir + "/missing.zip", dest());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "open " + dir + "/missing.zip: no such file or directory");
    EXPECT_FALSE(base::exists(dest()));
}

// A longer 0600 file is overwritten down to the new content and keeps 0600 rather than taking
// 0755.
TEST_F(Extract, ExistingDestinationIsTruncatedAndKeepsItsMode) {
    ASSERT_TRUE(base::writeFile(dest(), std::string(10000, 'o'), 0600));
    ASSERT_TRUE(opencode::extractBinary(write("a.tgz", fixtures::gzip(fixtures::tar({{"opencode", kEngine}}))), dest()));
    EXPECT_EQ(base::readFile(dest()).value_or(""), kEngine);
    EXPECT_EQ(base::statPath(dest())->st_mode & 07777, 0600u);
}

// Only the last non-empty path element counts and trailing slashes are ignored, so opencode/
// matches but opencode/x does not; case and suffix must match exactly.
TEST(IsOpencodeEntry, MatchesTheLastElementExactly) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"opencode", true},      {"opencode.exe", true}, {"bin/opencode", true},  {"a/b/opencode.exe", true},
        {"opencode/", true},     {"x/opencode//", true}, {"OpenCode", false},     {"opencode-cli", false},
        {"opencode.EXE", false}, {"opencode/x", false},  {"", false},             {"/", false},
        {"bin/", false},         {".opencode", false},   {"opencode.exe.1", false},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(opencode::isOpencodeEntry(name), want) << base::quote(name);
}

// Blocks handed over one at a time, then a failure or the end.
struct Script {
    // Blocks handed out in order, an optional failure to report after them, and the index of the
    // next block.
    std::vector<opencode::Block> blocks;
    std::optional<base::Error> failure;
    size_t next = 0;
    // Each block is returned once; then the failure on every later call if one is set, otherwise
    // an end block at offset 0.
    base::Result<opencode::Block> operator()() {
        if (next < blocks.size()) return blocks[next++];
        if (failure) return base::fail(*failure);
        return opencode::Block{.end = true};
    }
};

// The second block starts at 5, so bytes 2 to 4 become zeros; the end block at offset 10 stretches
// the file to 10 bytes, leaving 7 to 9 zero.
TEST_F(Extract, WriteExecutableFillsGapsAndATrailingHole) {
    Script s{.blocks = {{.data = "ab", .size = 2, .offset = 0},
                        {.data = "cd", .size = 2, .offset = 5},
                        {.end = true, .offset = 10}}};
    // std::ref passes the Script by reference, so the advancing next counter lives in s.
    ASSERT_TRUE(opencode::writeExecutable(dest(), std::ref(s)));
    EXPECT_EQ(base::readFile(dest()).value_or(""), std::string("ab\0\0\0cd\0\0\0", 10));
}

TEST_F(Extract, WriteExecutableLeavesThePartFileWhenTheSourceFails) {
    Script s{.blocks = {{.data = "part", .size = 4, .offset = 0}}, .failure = base::Error("inflate: bad data")};
    auto result = opencode::writeExecutable(dest(), std::ref(s));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "inflate: bad data");
    // The prefix written before the failure remains at dest.
    EXPECT_EQ(base::readFile(dest()).value_or(""), "part");
}

TEST_F(Extract, WriteExecutableStopsAtItsCapWhateverTheHeaderSaid) {
    // 64 KiB chunks up to 4 MiB, four times the 1 MiB cap passed below.
    const std::string chunk(64 << 10, 'z');
    int64_t at = 0;
    // Four times the cap, as a lying header in front of a deflate bomb would give.
    auto oversized = [&]() -> base::Result<opencode::Block> {
        if (at >= 4 << 20) return opencode::Block{.end = true, .offset = at};
        opencode::Block b{.data = chunk.data(), .size = chunk.size(), .offset = at};
        at += static_cast<int64_t>(chunk.size());
        return b;
    };
    auto result = opencode::writeExecutable(dest(), oversized, 1 << 20);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "opencode entry larger than 1 MiB");
    // No more than the cap is on disk when the refusal comes.
    EXPECT_LE(base::statPath(dest())->st_size, 1 << 20);

    // A sparse block far out is refused before the file is stretched to it.
    Script far{.blocks = {{.data = "x", .size = 1, .offset = int64_t{4} << 30}}};
    result = opencode::writeExecutable(dest(), std::ref(far), 1 << 20);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "opencode entry larger than 1 MiB");
    EXPECT_EQ(base::statPath(dest())->st_size, 0);
}

TEST_F(Extract, WriteExecutableReportsAnUnwritableDestination) {
    Script s;
    auto result = opencode::writeExecutable(dir + "/no/such/dir/opencode", std::ref(s));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "open " + dir + "/no/such/dir/opencode: no such file or directory");
}

}  // namespace
