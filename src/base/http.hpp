#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

// An HTTPS client on libcurl. Every request has one time limit for the whole
// exchange, body included; redirects are followed; proxies come from the
// environment; the system trust store is used, replaced by SSL_CERT_FILE /
// SSL_CERT_DIR when those are set. libcurl is loaded on the first request.
namespace base::http {

// Far above any JSON answer the launcher reads, far below what would hurt.
inline constexpr size_t kDefaultMaxBody = 4 << 20;

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // Absent: no body. Present (even empty): sent with its exact length.
    std::optional<std::string> body;
    std::chrono::milliseconds timeout{30000};
    // Cancelling it aborts the request at once.
    Context context = Context::background();
    // A body kept in memory stops growing here: the rest is left unread and the
    // response says `truncated`. Bodies written to a file are not bound by it.
    size_t maxBody = kDefaultMaxBody;
};

struct Response {
    int status = 0;
    // "404 Not Found"
    std::string statusText;
    std::string body;
    // The server sent more than Request::maxBody; `body` holds the first maxBody bytes.
    bool truncated = false;
};

// Called while a body streams in: bytes so far, total when known (else -1).
using Progress = std::function<void(int64_t received, int64_t total)>;

// Transport failures (no connection, TLS, time-out, cancellation) come back as
// "<Method> \"<url>\": <reason>"; a cancelled request's error wraps ErrCanceled.
// Any status is a response, not an error. A header holding a control character
// is refused before anything is sent; a request that starts on https follows
// only https redirects.
Result<Response> send(const Request& req);

// As `send`, but a 200 body is written to `fd` instead of being kept; other
// statuses keep their body in the response. A failed write is a transport error.
Result<Response> sendToFile(const Request& req, int fd, const Progress& progress = {});

// True when `text` may stand in a header: blanks and tabs, but no line break or
// other control character, each of which would let a value end its header and
// start one of its own.
bool headerSafe(std::string_view text);

// The body of a response for decoding: a body cut at Request::maxBody is
// refused ("answer larger than 4 MiB"), never decoded as if it were whole.
Result<std::string_view> completeBody(const Response& resp);

// application/x-www-form-urlencoded, keys sorted, blanks as "+".
std::string formEncode(std::vector<std::pair<std::string, std::string>> fields);

}  // namespace base::http
