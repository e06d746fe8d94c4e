#pragma once

// What the launcher benchmarks share: figures from samples, and a user who is
// signed in with a stored key.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/time.hpp"

namespace bench {

inline double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline void must(const base::Status& s) {
    if (!s) {
        std::fprintf(stderr, "setup: %s\n", s.error().message().c_str());
        std::exit(1);
    }
}

// A fresh folder under /tmp with a home in it, and the launcher's per-user
// places in that home as on Linux; `engine` is the pinned engine's path.
struct Sandbox {
    std::string root, home, data, config, engine;
};

inline Sandbox freshSandbox(const std::string& prefix, const std::string& engineVersion) {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    Sandbox sb;
    sb.root = tmpl;
    sb.home = sb.root + "/home";
    sb.data = sb.home + "/.local/share/nuvra-agent";
    sb.config = sb.home + "/.config/nuvra-agent";
    sb.engine = sb.data + "/opencode/" + engineVersion + "/opencode";
    return sb;
}

// A session valid for a day and the key "bench-key" in the configuration directory `config`.
inline void writeSignedIn(const std::string& config) {
    must(base::mkdirAll(config, 0700));
    base::Time now = base::now();
    must(base::writeFile(config + "/session.json",
                         "{\n  \"email\": \"dev@nuvra.example\",\n  \"authenticated_at\": \"" + base::formatRFC3339Nano(now) +
                             "\",\n  \"expires_at\": \"" + base::formatRFC3339Nano(now + std::chrono::hours(24)) + "\"\n}",
                         0600));
    must(base::writeFile(config + "/credentials.json",
                         "{\n  \"llm_api_key\": \"bench-key\",\n  \"created_at\": \"" + base::formatRFC3339Nano(now) +
                             "\"\n}",
                         0600));
}

}  // namespace bench
