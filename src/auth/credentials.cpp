#include "auth/credentials.hpp"

#include "auth/json_text.hpp"
#include "auth/record_json.hpp"
#include "base/env.hpp"
#include "base/fs.hpp"
#include "base/http.hpp"
#include "paths/paths.hpp"

namespace auth {

const base::Error ErrNoCredentials("no credentials found — run `nuvra-agent login`");

base::Result<Credentials> decodeCredentials(std::string_view text) {
    auto j = decodeJSON(text);
    if (!j) return base::fail(j.error());
    Credentials c;
    auto key = textMember(*j, "llm_api_key");
    if (!key) return base::fail(key.error());
    c.LLMAPIKey = std::move(*key);
    auto created = timeMember(*j, "created_at");
    if (!created) return base::fail(created.error());
    c.CreatedAt = *created;
    return c;
}

base::Result<std::string> CredentialsPath() {
    auto dir = paths::ConfigDir();
    if (!dir) return base::fail(dir.error());
    return base::joinPath({*dir, "credentials.json"});
}

base::Result<Credentials> Resolve() {
    if (auto key = base::getEnv("NUVRA_LLM_API_KEY"); !key.empty()) {
        if (!base::http::headerSafe(key)) return base::fail("NUVRA_LLM_API_KEY holds a control character");
        return Credentials{std::move(key), base::Time{}};
    }
    return FileResolver{}.Resolve();
}

base::Result<Credentials> FileResolver::Resolve() const {
    auto path = CredentialsPath();
    if (!path) return base::fail(path.error());
    auto data = base::readFile(*path);
    if (!data) {
        if (data.error().notExist()) return base::fail(ErrNoCredentials);
        return base::fail(base::wrap("read credentials", data.error()));
    }
    auto creds = decodeCredentials(*data);
    if (!creds) return base::fail(base::wrap("parse " + *path, creds.error()));
    if (creds->LLMAPIKey.empty()) return base::fail(ErrNoCredentials);
    // The key ends up in the gateway's Authorization header.
    if (!base::http::headerSafe(creds->LLMAPIKey))
        return base::fail("the stored key holds a control character \u2014 run `nuvra-agent login`");
    return creds;
}

base::Status Save(const std::string& key) {
    auto path = CredentialsPath();
    if (!path) return base::fail(path.error());
    if (auto made = base::mkdirAll(base::dirName(*path), 0700); !made)
        return base::fail(base::wrap("create config dir", made.error()));
    nlohmann::ordered_json j;
    j["llm_api_key"] = key;
    j["created_at"] = base::formatRFC3339Nano(base::now());
    auto text = encodeRecord(j);
    if (!text) return base::fail(text.error());
    // Through a sibling file and a rename: a failed write must never cost the
    // user the key they already had, and the file must end private even when
    // an older one was readable by others.
    if (auto written = base::writeFileAtomic(*path, *text, 0600); !written)
        return base::fail(base::wrap("write credentials", written.error()));
    return {};
}

base::Status Clear() {
    auto path = CredentialsPath();
    if (!path) return base::fail(path.error());
    if (auto st = base::removeFile(*path); !st) return st;
    // A write that was killed before its rename left a copy of a key.
    return base::removeAtomicLeftovers(*path);
}

}  // namespace auth
