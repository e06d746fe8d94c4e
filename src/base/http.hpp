#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

// An HTTPS client on libcurl. Every request has one time limit for the whole
// exchange, body included; redirects are followed; proxies come from the
// environment; the system trust store is used, replaced by SSL_CERT_FILE /
// SSL_CERT_DIR when those are set. libcurl is loaded on the first request.
namespace base::http {

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // Absent: no body. Present (even empty): sent with its exact length.
    std::optional<std::string> body;
    std::chrono::milliseconds timeout{30000};
    // Cancelling it aborts the request at once.
    Context context = Context::background();
};

struct Response {
    int status = 0;
    // "404 Not Found"
    std::string statusText;
    std::string body;
};

// Called while a body streams in: bytes so far, total when known (else -1).
using Progress = std::function<void(int64_t received, int64_t total)>;

// Transport failures (no connection, TLS, time-out, cancellation) come back as
// "<Method> \"<url>\": <reason>"; a cancelled request's error wraps ErrCanceled.
// Any status is a response, not an error.
Result<Response> send(const Request& req);

// As `send`, but a 200 body is written to `fd` instead of being kept; other
// statuses keep their body in the response. A failed write is a transport error.
Result<Response> sendToFile(const Request& req, int fd, const Progress& progress = {});

// application/x-www-form-urlencoded, keys sorted, blanks as "+".
std::string formEncode(std::vector<std::pair<std::string, std::string>> fields);

}  // namespace base::http
