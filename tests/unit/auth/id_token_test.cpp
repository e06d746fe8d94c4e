#include <string>

#include <gtest/gtest.h>

#include "auth/session.hpp"

namespace {

// Unpadded base64url, as ID tokens carry it.
std::string b64url(const std::string& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
    }
    if (size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = (unsigned char)bytes[i] << 16 | (rest == 2 ? (unsigned char)bytes[i + 1] << 8 : 0);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (rest == 2) out += alphabet[(v >> 6) & 63];
    }
    return out;
}

std::string token(const std::string& payloadPiece) { return b64url(R"({"alg":"RS256"})") + "." + payloadPiece + ".c2ln"; }

TEST(Base64URLDecode, AcceptsOnlyTheURLSafeAlphabetWithOrWithoutPadding) {
    struct Case {
        std::string in;
        bool ok;
        std::string want;
    } cases[] = {
        {"", true, ""},
        {"YQ", true, "a"},
        {"YQ==", true, "a"},
        {"YQ=", true, "a"},
        {"YWI", true, "ab"},
        {"YWJj", true, "abc"},
        {"-_8", true, "\xfb\xff"},
        {"+/8", false, ""},    // standard alphabet
        {"a", false, ""},      // 1 mod 4: no padding can fix it
        {"YWJjZ", false, ""},  // likewise
        {"Y Q", false, ""},
        {"YQ==YQ", false, ""},
        {"YQ.", false, ""},
        // Bytes from 0x80 up, which libsodium 1.0.18 reads as "_" (found by fuzzing).
        {"YQ\xff\xff", false, ""},
        {"chG\x93lbWFpbCI6ImFAY\xee" "5leGFtcGxlIn" + std::string(19, '\xff') + "hGeycf", false, ""},
    };
    for (const auto& c : cases) {
        auto got = auth::base64URLDecode(c.in);
        EXPECT_EQ(bool(got), c.ok) << c.in;
        if (got) {
            EXPECT_EQ(*got, c.want) << c.in;
        } else {
            EXPECT_EQ(got.error().message(), "illegal base64url data") << c.in;
        }
    }
}

TEST(EmailFromIDToken, ReadsTheEmailClaimOrGivesNothing) {
    // This payload's encoding holds "_" and needs "==" as padding.
    const std::string payload = R"({"email":"dev@nuvra.example","note":"??>x"})";
    const std::string piece = b64url(payload);
    ASSERT_NE(piece.find('_'), std::string::npos);
    ASSERT_EQ(piece.size() % 4, 2u);
    std::string standard = piece;
    for (char& ch : standard) ch = ch == '_' ? '/' : ch == '-' ? '+' : ch;

    struct Case {
        const char* name;
        std::string token;
        std::string want;
    } cases[] = {
        {"unpadded", token(piece), "dev@nuvra.example"},
        {"padded", token(piece + "=="), "dev@nuvra.example"},
        {"empty signature", b64url("{}") + "." + piece + ".", "dev@nuvra.example"},
        {"standard alphabet", token(standard), ""},
        {"two pieces", b64url("{}") + "." + piece, ""},
        {"four pieces", token(piece) + ".x", ""},
        {"no email claim", token(b64url(R"({"sub":"u1"})")), ""},
        {"email a number", token(b64url(R"({"email":5})")), ""},
        {"email null", token(b64url(R"({"email":null})")), ""},
        {"payload not JSON", token(b64url("dev@nuvra.example")), ""},
        {"payload an array", token(b64url(R"(["dev@nuvra.example"])")), ""},
        {"payload not base64url", token("a"), ""},
        {"empty token", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(auth::emailFromIDToken(c.token), c.want) << c.name;
}

}  // namespace
