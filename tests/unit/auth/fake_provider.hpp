/*
 * Fakes an identity provider for Authenticate tests: one LoopbackHttp routes requests by path to
 * discovery, device-code and token replies. idToken builds the id_token, whose payload each test
 * chooses. The handler reads the public fields through this at request time, so tests may change
 * them after construction. Default discovery points both endpoints back at this same server.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "unit/auth/loopback_http.hpp"

// A JWT-shaped text whose payload is `payload` (header and signature are never read).
inline std::string idToken(const std::string& payload) {
    // The base64url alphabet; the output carries no '=' padding.
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned val = 0;
    int bits = 0;
    for (unsigned char c : payload) {
        // Bytes are shifted into an accumulator and every full 6 bits become one character. For
        // "a" (0x61): 0x61 >> 2 is 24, giving 'Y', and 2 bits are left over.
        val = (val << 8) | c;
        bits += 8;
        while (bits >= 6) out += abc[(val >> (bits -= 6)) & 63];
    }
    // Leftover bits are padded with zeros: for "a", (0x61 << 4) & 63 is 16, giving 'Q', so the
    // result is "YQ".
    if (bits) out += abc[(val << (6 - bits)) & 63];
    // A fixed header piece and a placeholder signature surround the payload, giving the three
    // dot-separated pieces.
    return "eyJhbGciOiJub25lIn0." + out + ".sig";
}

// A hand-written device-code provider: discovery, a device code with a
// one-second interval, and a token at the first poll.
struct Provider {
    using Reply = LoopbackHttp::Reply;
    std::string complete;  // verification_uri_complete, may be empty
    std::string idTokenPayload = R"({"email":"dev@nuvra.example"})";
    std::string verification = "https://idp/device";
    std::string userCode = "WXYZ-1234";
    Reply discovery;
    // Declared last, so it is destroyed first: the server thread stops before the fields its
    // handler reads are destroyed.
    std::unique_ptr<LoopbackHttp> http;

    explicit Provider(std::string completeURI, std::optional<Reply> disco = std::nullopt)
        : complete(std::move(completeURI)) {
        // The handler reads http only while serving a request, which tests send after http is
        // assigned.
        http = std::make_unique<LoopbackHttp>([this, disco](const LoopbackHttp::Request& r) -> Reply {
            if (r.path.ends_with("/.well-known/openid-configuration")) {
                // An override replaces only the discovery reply; the device and token routes keep
                // working.
                if (disco) return *disco;
                return Reply{200, R"({"device_authorization_endpoint":")" + http->url() +
                                      R"(/device","token_endpoint":")" + http->url() + R"(/token"})"};
            }
            // The reply is built with nlohmann::json, so user code and URI strings with control
            // bytes are escaped into valid JSON.
            if (r.path == "/device")
                return Reply{200, nlohmann::json{{"device_code", "DC"},
                                                 {"user_code", userCode},
                                                 {"verification_uri", verification},
                                                 {"verification_uri_complete", complete},
                                                 {"expires_in", 60},
                                                 {"interval", 1}}
                                      .dump()};
            // Every other path counts as the token endpoint, so the first poll succeeds.
            return Reply{200, R"({"access_token":"AT-secret","id_token":")" + idToken(idTokenPayload) + "\"}"};
        });
    }
};

