#include <sodium.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "auth/json_text.hpp"
#include "auth/session.hpp"
#include "base/text.hpp"

namespace auth {

namespace {

void initSodium() {
    static const int ready = sodium_init();
    (void)ready;
}

}  // namespace

base::Result<std::string> base64URLDecode(const std::string& text) {
    initSodium();
    // libsodium 1.0.18 takes every byte from 0x80 up for "_" instead of refusing it.
    if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x80; }))
        return base::fail("illegal base64url data");
    std::string padded = text;
    if (size_t r = padded.size() % 4; r != 0) padded.append(4 - r, '=');
    std::string out(padded.size() / 4 * 3, '\0');
    size_t written = 0;
    // No end pointer: libsodium then refuses anything but the whole text, so a
    // character outside the URL-safe alphabet is an error, not an early stop.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), padded.data(), padded.size(),
                          nullptr, &written, nullptr, sodium_base64_VARIANT_URLSAFE) != 0)
        return base::fail("illegal base64url data");
    out.resize(written);
    return out;
}

std::string emailFromIDToken(const std::string& idToken) {
    auto pieces = base::split(idToken, '.');
    if (pieces.size() != 3) return "";
    auto payload = base64URLDecode(pieces[1]);
    if (!payload) return "";
    auto claims = decodeJSON(*payload);
    if (!claims) return "";
    auto email = textMember(*claims, "email");
    return email ? *email : "";
}

}  // namespace auth
