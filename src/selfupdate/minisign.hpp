#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/error.hpp"

// Minisign public keys and signatures over libsodium: algorithm "Ed" signs the
// message itself, "ED" its unkeyed BLAKE2b-512 digest; a global signature
// binds the trusted comment to the signature.
namespace selfupdate {

struct PublicKey {
    std::array<uint8_t, 8> keyId{};
    std::array<uint8_t, 32> key{};
};

// The key's base64 line (56 characters, 42 bytes: "Ed", key id, Ed25519 key),
// bare or as the second line of a key file whose first line starts
// "untrusted comment: ". Surrounding white space is ignored.
base::Result<PublicKey> parsePublicKey(std::string_view text);

struct Signature {
    // "Ed" or "ED".
    std::array<uint8_t, 2> algorithm{};
    std::array<uint8_t, 8> keyId{};
    std::array<uint8_t, 64> signature{};
    // Line 3 after "trusted comment: ", without a final carriage return.
    std::string_view trustedComment;
    std::array<uint8_t, 64> globalSignature{};
};

// The four-line signature file. The text is cut at its first three "\n";
// everything after the third is the global signature. `trustedComment` points
// into `text`.
base::Result<Signature> parseSignature(std::string_view text);

// True when `signatureText` parses, names `key`'s identifier, signs `message`
// with it, and its global signature covers its trusted comment. The reason of
// a refusal is not told.
bool verifySignature(const PublicKey& key, std::string_view message, std::string_view signatureText);

}  // namespace selfupdate
