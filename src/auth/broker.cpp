/*
 * Trades a sign-in access token for the user's gateway key at the key service. FetchKey checks
 * that the token can sit in a header and POSTs to brokerURL()'s /api/key with it as a bearer. It
 * turns a non-200 answer into an error quoting a redacted excerpt of the body. A complete 200 body
 * goes to parseKeyResponse, which requires a non-empty, header-safe llm_key text.
 */
#include "auth/broker.hpp"

#include "auth/json_text.hpp"
#include "base/env.hpp"
#include "base/http.hpp"
#include "base/text.hpp"
#include "settings/settings.hpp"

namespace auth {

std::string brokerURL() {
    std::string url = base::trimRight(base::getEnv("NUVRA_AGENT_BROKER_URL"), '/');
    // Only the variable is trimmed; the built-in base is used as it stands. An unset variable or
    // one of only slashes, such as "///", falls back to it.
    return url.empty() ? std::string(settings::serviceURL()) : url;
}

base::Result<std::string> FetchKey(const base::Context& ctx, const std::string& accessToken) {
    // Checked before anything is sent, because the token goes into the Authorization header below.
    if (!base::http::headerSafe(accessToken))
        return base::fail("sign-in returned an access token with a control character");
    base::http::Request req;
    req.method = "POST";
    req.url = brokerURL() + "/api/key";
    req.headers = {{"Authorization", "Bearer " + accessToken}};
    req.body = "";
    req.timeout = std::chrono::seconds(30);
    req.context = ctx;
    auto resp = base::http::send(req);
    if (!resp) return base::fail(base::wrap("reach the key service", resp.error()));

    // Any status but 200 fails, quoting the trimmed, shortened body after every copy of the token
    // in it is replaced.
    if (resp->status != 200)
        return base::fail("key service returned " + resp->statusText + ": " +
                          bodyExcerpt(redact(resp->body, {accessToken})));
    // completeBody fails for a body that was not read whole; that failure is reported rather than
    // parsed.
    auto body = base::http::completeBody(*resp);
    if (!body) return base::fail(base::wrap("parse key response", body.error()));
    return parseKeyResponse(*body);
}

base::Result<std::string> parseKeyResponse(std::string_view body) {
    auto doc = decodeJSON(body);
    if (!doc) return base::fail(base::wrap("parse key response", doc.error()));
    // An absent or null llm_key comes back as an empty text and is caught by the next check; a
    // value that is not a text is an error.
    auto key = textMember(*doc, "llm_key");
    if (!key) return base::fail(base::wrap("parse key response", key.error()));
    if (key->empty()) return base::fail("key service returned no key");
    // The key goes into headers at the gateway, from here and from the engine.
    if (!base::http::headerSafe(*key)) return base::fail("key service returned a key with a control character");
    return *key;
}

}  // namespace auth
