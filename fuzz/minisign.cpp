// Minisign public keys and signatures, and their verification (the input's
// NUL-separated pieces: key text, signature text, signed message).
#include <sodium.h>

#include <algorithm>

#include "fuzz_check.hpp"
#include "selfupdate/minisign.hpp"

namespace {

// Standard base64 with padding; the encoded length counts a terminating NUL, which is dropped.
std::string base64(const uint8_t* bytes, size_t n) {
    std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

// Drops CR and LF, so text split over lines or with CRLF endings still compares equal.
std::string withoutLineBreaks(std::string_view s) {
    std::string out(s);
    std::erase_if(out, [](char c) { return c == '\r' || c == '\n'; });
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto pieces = fuzz::fields(data, size);
    // Inputs with fewer than two NULs get empty pieces, so all three references are valid.
    pieces.resize(std::max<size_t>(pieces.size(), 3));
    const std::string &keyText = pieces[0], &sigText = pieces[1], &message = pieces[2];

    auto key = selfupdate::parsePublicKey(keyText);
    auto sig = selfupdate::parseSignature(sigText);
    if (sig) {
        // A parsed signature's algorithm is 'E' followed by 'd' or 'D'.
        FUZZ_CHECK(sig->algorithm[0] == 'E' && (sig->algorithm[1] == 'd' || sig->algorithm[1] == 'D'));
        // What decoded must be the text's one canonical base64 form: lines 2 and 4.
        std::string_view rest = sigText;
        for (int i = 0; i < 3; ++i) rest.remove_prefix(rest.find('\n') + 1);
        std::string_view line2 = sigText;
        line2.remove_prefix(line2.find('\n') + 1);
        line2 = line2.substr(0, line2.find('\n'));
        // 2 algorithm bytes at offset 0, 8 key id bytes at 2 and the signature from 10 make 74
        // bytes in all.
        uint8_t raw[74];
        std::copy(sig->algorithm.begin(), sig->algorithm.end(), raw);
        std::copy(sig->keyId.begin(), sig->keyId.end(), raw + 2);
        std::copy(sig->signature.begin(), sig->signature.end(), raw + 10);
        FUZZ_CHECK(withoutLineBreaks(line2) == base64(raw, sizeof raw));
        FUZZ_CHECK(withoutLineBreaks(rest) == base64(sig->globalSignature.data(), sig->globalSignature.size()));
    }
    if (key) {
        bool verified = selfupdate::verifySignature(*key, message, sigText);
        // Verification may succeed only when the signature parsed and its key id matches the
        // key's.
        FUZZ_CHECK(!verified || (sig && sig->keyId == key->keyId));
    }
    return 0;
}
