#include "auth/gateway.hpp"

#include "base/http.hpp"
#include "settings/settings.hpp"

namespace auth {

base::Status checkGateway(const std::string& key, std::chrono::milliseconds timeout) {
    const std::string base(settings::gatewayURL());
    base::http::Request req;
    req.url = base + "/models";
    req.headers = {{"Authorization", "Bearer " + key}};
    req.timeout = timeout;
    // Judged by its status alone: not a byte of the body is kept.
    req.maxBody = 0;
    auto resp = base::http::send(req);
    if (!resp) return base::fail(base::wrap("reach " + base, resp.error()));
    if (resp->status == 401 || resp->status == 403)
        return base::fail("gateway rejected the key (" + resp->statusText + ")");
    if (resp->status != 200) return base::fail("gateway returned " + resp->statusText);
    return {};
}

}  // namespace auth
