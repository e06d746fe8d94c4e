/*
 * Parses minisign key and signature texts into fixed byte arrays and checks a signature with
 * libsodium's Ed25519. verifySignature drives the rest: it parses the signature text and compares
 * key identifiers. It then picks the signed bytes, either the message or its 64-byte BLAKE2b
 * digest, and verifies them. Last, it verifies the global signature over the signature bytes
 * followed by the trusted comment. Each base64 field goes through decodeBase64, which accepts only
 * the exact decoded length, and libsodium is initialised once, on the first verification.
 */
#include "selfupdate/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include <sodium.h>

#include "base/text.hpp"

namespace selfupdate {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The function-local static runs sodium_init once; it returns 0 on a first success and 1 when
// already initialised, so both count as ready and only a negative result refuses every
// verification.
bool sodiumReady() {
    static const int ready = sodium_init();
    return ready >= 0;
}

// Exactly `out.size()` bytes of standard base64 with padding; line breaks in
// between are skipped.
template <size_t N>
bool decodeBase64(std::string_view text, std::array<uint8_t, N>& out) {
    // libsodium 1.0.18 takes every byte from 0x80 up for "/" instead of refusing it.
    if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x80; })) return false;
    size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    // Both checks are needed: len == N refuses short input, and end reaching the text's end
    // refuses trailing characters the decoder stopped at; input longer than N bytes already fails
    // inside sodium_base642bin.
    return len == N && end == text.data() + text.size();
}

std::string_view withoutCR(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// The next line of `rest` without its "\n"; false when no "\n" is left.
bool nextLine(std::string_view& rest, std::string_view& line) {
    size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) return false;
    line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    return true;
}

}  // namespace

base::Result<PublicKey> parsePublicKey(std::string_view text) {
    text = base::trimSpace(text);
    // With a key file, the first line is dropped and only the next line, trimmed, is decoded;
    // anything after that second line is ignored.
    if (text.starts_with(kUntrusted)) {
        size_t nl = text.find('\n');
        if (nl == std::string_view::npos) return base::fail("key file has no key line");
        text = text.substr(nl + 1);
        text = base::trimSpace(text.substr(0, text.find('\n')));
    }
    if (text.empty()) return base::fail("no public key");
    std::array<uint8_t, 42> raw{};
    if (!decodeBase64(text, raw)) return base::fail("not a 42-byte base64 key");
    if (raw[0] != 'E' || raw[1] != 'd') return base::fail("unsupported key algorithm");
    PublicKey k;
    // Layout of the 42 bytes: 0-1 algorithm, 2-9 key id, 10-41 the Ed25519 key.
    std::copy_n(raw.begin() + 2, k.keyId.size(), k.keyId.begin());
    std::copy_n(raw.begin() + 10, k.key.size(), k.key.begin());
    return k;
}

base::Result<Signature> parseSignature(std::string_view text) {
    std::string_view rest = text, untrusted, sigLine, trusted;
    if (!nextLine(rest, untrusted) || !nextLine(rest, sigLine) || !nextLine(rest, trusted))
        return base::fail("signature file has fewer than four lines");
    if (!withoutCR(untrusted).starts_with(kUntrusted)) return base::fail("no untrusted comment");
    trusted = withoutCR(trusted);
    if (!trusted.starts_with(kTrusted)) return base::fail("no trusted comment");

    std::array<uint8_t, 74> raw{};
    // The signature line keeps any carriage return, which decodeBase64 skips as a line break; the
    // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
    if (!decodeBase64(sigLine, raw)) return base::fail("signature line is not 74 bytes of base64");
    Signature s;
    std::copy_n(raw.begin(), 2, s.algorithm.begin());
    if (!(s.algorithm[0] == 'E' && (s.algorithm[1] == 'd' || s.algorithm[1] == 'D')))
        return base::fail("unsupported signature algorithm");
    std::copy_n(raw.begin() + 2, s.keyId.size(), s.keyId.begin());
    std::copy_n(raw.begin() + 10, s.signature.size(), s.signature.begin());
    s.trustedComment = trusted.substr(kTrusted.size());
    // rest holds everything after the third newline, so a trailing newline or CRLF after the
    // global signature is skipped as well.
    if (!decodeBase64(rest, s.globalSignature)) return base::fail("global signature is not 64 bytes of base64");
    return s;
}

bool verifySignature(const PublicKey& key, std::string_view message, std::string_view signatureText) {
    if (!sodiumReady()) return false;
    auto sig = parseSignature(signatureText);
    if (!sig || sig->keyId != key.keyId) return false;

    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
    const auto* signedBytes = reinterpret_cast<const unsigned char*>(message.data());
    size_t signedLen = message.size();
    // parseSignature admits only 'd' and 'D' as the second byte, so the other case here signs the
    // message itself.
    if (sig->algorithm[1] == 'D') {
        if (crypto_generichash(digest.data(), digest.size(), signedBytes, signedLen, nullptr, 0) != 0) return false;
        signedBytes = digest.data();
        signedLen = digest.size();
    }
    if (crypto_sign_verify_detached(sig->signature.data(), signedBytes, signedLen, key.key.data()) != 0) return false;

    std::string global(reinterpret_cast<const char*>(sig->signature.data()), sig->signature.size());
    global.append(sig->trustedComment);
    return crypto_sign_verify_detached(sig->globalSignature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                       global.size(), key.key.data()) == 0;
}

}  // namespace selfupdate
