/*
 * Tests the minisign reader in selfupdate (parsePublicKey, parseSignature, verifySignature)
 * against key pairs and signatures that the minisign command-line tool makes at run time. This
 * means the fixture needs that tool on PATH. SetUp makes a "release" and an "other" key pair,
 * writes kList as the signed file and parses the release public key file. signature() then signs
 * that file with a chosen key and algorithm and returns the .minisig text. The fixture tests cover
 * both the prehashed and the legacy algorithm and every altered part of a signature. The two plain
 * TEST cases feed hand-built malformed texts to the parsers with no tool involved.
 */
#include "selfupdate/minisign.hpp"

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "unit/selfupdate/minisign_keys.hpp"
#include "unit/temp_dir.hpp"

namespace {

// A one-line checksum list in "<digest>  <name>" form, used as the signed message; verifySignature
// receives these same bytes as a string.
const std::string kList =
    "3f1c0e8a1b9a6f07d2b0c0a8f2c1e3d4b5a69788796a5b4c3d2e1f0a9b8c7d6e  nuvra-agent-linux-x64.tar.gz\n";

}  // namespace

class MinisignTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        release = minisign_tool::generate(dir, "release");
        other = minisign_tool::generate(dir, "other");
        // generate returns empty paths when the tool failed, so this stops SetUp before any test
        // relies on a key file that does not exist.
        ASSERT_FALSE(release.publicFile.empty()) << "minisign could not make a key pair";
        ASSERT_FALSE(other.publicFile.empty());
        listFile = dir + "/SHA256SUMS";
        ASSERT_TRUE(base::writeFile(listFile, kList, 0644));
        // This passes the whole public-key file, comment line included; the test below compares it
        // with the bare key line alone.
        auto key = selfupdate::parsePublicKey(*base::readFile(release.publicFile));
        ASSERT_TRUE(key) << key.error().message();
        releaseKey = *key;
    }

    // The signature text of the list by `k`.
    std::string signature(const minisign_tool::KeyPair& k, bool legacy, const std::string& trusted = "release") {
        // Each call signs listFile again and reads back the .minisig the tool wrote beside it, so
        // the result always belongs to the latest key, algorithm and trusted comment.
        EXPECT_TRUE(minisign_tool::sign(k, listFile, legacy, trusted));
        return base::readFile(listFile + ".minisig").value_or("");
    }

    minisign_tool::KeyPair release, other;
    std::string listFile;
    selfupdate::PublicKey releaseKey;
};

TEST_F(MinisignTest, AcceptsBothAlgorithmsWithTheKeyAsFileOrLine) {
    // Only the base64 line plus a newline is given; it must yield the same key bytes and key id as
    // the full file.
    auto bare = selfupdate::parsePublicKey(minisign_tool::bareKey(release) + "\n");
    ASSERT_TRUE(bare) << bare.error().message();
    EXPECT_EQ(bare->key, releaseKey.key);
    EXPECT_EQ(bare->keyId, releaseKey.keyId);

    for (bool legacy : {false, true}) {
        std::string sig = signature(release, legacy);
        auto parsed = selfupdate::parseSignature(sig);
        ASSERT_TRUE(parsed) << parsed.error().message();
        // The second algorithm character tells the signature kinds apart: 'd' for the legacy
        // signature over the file itself, 'D' for the prehashed one.
        EXPECT_EQ(parsed->algorithm[1], legacy ? 'd' : 'D');
        EXPECT_EQ(parsed->trustedComment, "release");
        EXPECT_TRUE(selfupdate::verifySignature(releaseKey, kList, sig)) << "legacy=" << legacy;
        // Carriage-return line ends, as a file edited on another system has.
        std::string crlf;
        // Every '\n' becomes "\r\n", so the reader must strip a trailing '\r' from each line
        // before decoding.
        for (char c : sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        EXPECT_TRUE(selfupdate::verifySignature(releaseKey, kList, crlf)) << "legacy=" << legacy;
    }
}

TEST_F(MinisignTest, RefusesEveryAlteredPart) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const std::string good = signature(release, legacy);
        ASSERT_TRUE(selfupdate::verifySignature(releaseKey, kList, good));

        std::string flipped = kList;
        // Flipping the low bit of one character of the list, or appending a newline below, must
        // both fail, so the exact message bytes are what gets verified.
        flipped[10] ^= 0x01;
        EXPECT_FALSE(selfupdate::verifySignature(releaseKey, flipped, good));
        EXPECT_FALSE(selfupdate::verifySignature(releaseKey, kList + "\n", good));

        // A signature made by the other key pair over the same list must fail against the release
        // key.
        EXPECT_FALSE(selfupdate::verifySignature(releaseKey, kList, signature(other, legacy)));

        std::string edited = good;
        auto at = edited.find("trusted comment: release") + std::string("trusted comment: ").size();
        // Seven characters replace "release" with "Release"; the trusted comment is covered by the
        // global signature, so a one-letter change must be refused.
        edited.replace(at, 7, "Release");
        EXPECT_FALSE(selfupdate::verifySignature(releaseKey, kList, edited));

        // A signature by the release key whose global signature was taken
        // from another one: each half verifies alone, not together.
        std::string mixed = good.substr(0, good.rfind('\n', good.size() - 2) + 1);
        // Searching back from size()-2 skips the final newline, so the index lands at the end of
        // the third line. The prefix keeps the first three lines of good, and the suffix taken
        // from theirs is only its last line.
        std::string theirs = signature(other, legacy);
        mixed += theirs.substr(theirs.rfind('\n', theirs.size() - 2) + 1);
        EXPECT_FALSE(selfupdate::verifySignature(releaseKey, kList, mixed));

        // Prefixes at nothing, one character, the end of the first line, 40 characters into the
        // signature line, half the text and all but three characters must each be refused.
        for (size_t cut : {size_t{0}, size_t{1}, good.find('\n'), good.find('\n') + 40, good.size() / 2, good.size() - 3})
            EXPECT_FALSE(selfupdate::verifySignature(releaseKey, kList, good.substr(0, cut))) << "cut at " << cut;

        std::string garbled = good;
        // '*' is not a base64 character; it lands 20 characters into the signature line.
        garbled[good.find('\n') + 20] = '*';
        EXPECT_FALSE(selfupdate::verifySignature(releaseKey, kList, garbled));
    }
}

TEST(ParsePublicKey, RefusesMalformedKeys) {
    // 42 bytes whose algorithm is not "Ed": "RWQ" starts "Ed", "AAA" starts zero bytes.
    const std::string zeros(56, 'A');
    // The cases are: no text, a comment with no key line, a comment followed by a blank line, the
    // wrong algorithm, a key one character short, a key four characters too long, a character
    // outside base64, and a 10 MiB line (10 << 20 characters).
    const std::string cases[] = {
        "",
        "untrusted comment: minisign public key",
        "untrusted comment: minisign public key\n\n",
        zeros,
        "RWQ" + std::string(52, 'A'),          // 55 characters
        "RWQ" + std::string(53, 'A') + "AAAA",  // 45 bytes
        "RWQ" + std::string(52, 'A') + "*",
        std::string(10 << 20, 'A'),
    };
    for (const std::string& text : cases)
        EXPECT_FALSE(selfupdate::parsePublicKey(text)) << text.substr(0, 80);
}

TEST(ParseSignature, RefusesMalformedFilesWithoutReadingPastThem) {
    const std::string sig74(100, 'A');  // 74 zero bytes, padded: algorithm "\0\0"
    const std::string ed74 = "RUQ" + std::string(96, 'A') + "=";
    const std::string g64 = std::string(86, 'A') + "==";
    // Each case breaks one rule: a missing line, a first or third line without its required
    // prefix, a wrong algorithm, a signature or global signature four characters short, one four
    // characters long, and a 10 MiB global line.
    const std::string cases[] = {
        "",
        "untrusted comment: x\n",
        "untrusted comment: x\n" + ed74 + "\ntrusted comment: t",
        "comment: x\n" + ed74 + "\ntrusted comment: t\n" + g64,
        "untrusted comment: x\n" + ed74 + "\ncomment: t\n" + g64,
        "untrusted comment: x\n" + sig74 + "\ntrusted comment: t\n" + g64,
        "untrusted comment: x\n" + ed74.substr(4) + "\ntrusted comment: t\n" + g64,
        "untrusted comment: x\n" + ed74 + "\ntrusted comment: t\n" + g64.substr(4),
        "untrusted comment: x\n" + ed74 + "\ntrusted comment: t\n" + g64 + "AAAA",
        "untrusted comment: x\n" + ed74 + "\ntrusted comment: t\n" + std::string(10 << 20, 'A'),
    };
    // The check after the loop uses the same layout with every part intact. It shows that each
    // refusal above comes from the one altered part.
    for (const std::string& text : cases) EXPECT_FALSE(selfupdate::parseSignature(text)) << text.substr(0, 120);
    // The same layout with well-formed parts parses.
    EXPECT_TRUE(selfupdate::parseSignature("untrusted comment: x\n" + ed74 + "\ntrusted comment: t\n" + g64));
}

TEST_F(MinisignTest, RefusesBytesOutsideTheBase64Alphabet) {
    // libsodium 1.0.18 reads every byte from 0x80 up as "/" (found by fuzzing).
    const std::string sig = signature(release, false);
    ASSERT_TRUE(selfupdate::parseSignature(sig));
    // line2 is where the signature line starts, and line4 is where the global signature line after
    // the trusted comment starts.
    const size_t line2 = sig.find('\n') + 1, line4 = sig.find('\n', sig.find("\ntrusted comment: ") + 1) + 1;
    for (size_t at : {line2 + 10, line4 + 10}) {
        std::string bad = sig;
        // A byte of 0x80 or above replaces a base64 character in each of the two encoded lines and
        // must make parsing fail.
        bad[at] = '\xc9';
        EXPECT_FALSE(selfupdate::parseSignature(bad)) << at;
    }
}
