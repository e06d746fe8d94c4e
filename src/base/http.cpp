/*
 * Runs one HTTP exchange through libcurl's multi interface, so that a cancelled context can end it
 * between waits. perform checks the headers, loads the library, sets options on an easy handle and
 * loops over multi_perform, multi_info_read and multi_poll until the handle reports done; Handles
 * releases every handle on each return. Received bytes pass through onBody, which fills a bounded
 * in-memory body or, for a 200 answer sent to a file, writes to the descriptor and reports
 * progress. The Transfer that onBody shares with perform carries truncation and write failures
 * back, so perform can tell them apart from transport errors.
 */
#include "base/http.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/curl_api.hpp"
#include "base/env.hpp"
#include "base/text.hpp"

namespace base::http {

namespace {

// "GET" becomes "Get", as transport errors name the operation.
std::string opName(std::string_view method) {
    // An empty method is sent as GET by perform, so it is named that way too; only an ASCII first
    // letter is raised, so "get" and "GET" both give "Get".
    if (method.empty()) return "Get";
    std::string s = toLower(method);
    s[0] = static_cast<char>(s[0] >= 'a' && s[0] <= 'z' ? s[0] - 'a' + 'A' : s[0]);
    return s;
}

// A password in the URL's user information never reaches a message.
std::string redactURL(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    size_t start = scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string_view authority = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    auto colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, start + colon + 1)) + "***" + std::string(url.substr(start + at));
}

std::string durationText(std::chrono::milliseconds d) {
    auto ms = d.count();
    // Examples: 500 gives "500ms", 30000 gives "30s", and 1500 gives "1.500", trimmed to "1.5s";
    // the trim never reaches the dot because a whole number of seconds took the branch above.
    if (ms < 1000) return fmt::format("{}ms", ms);
    if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
    return std::string(trimRight(fmt::format("{}.{:03}", ms / 1000, ms % 1000), '0')) + "s";
}

// Names are compared without regard to case, as HTTP treats them, so a caller's "content-type"
// counts as Content-Type.
bool hasHeader(const Request& req, std::string_view name) {
    return std::any_of(req.headers.begin(), req.headers.end(),
                       [&](const auto& h) { return toLower(h.first) == toLower(name); });
}

// Everything libcurl hands back while one exchange runs.
struct Transfer {
    const curl::Api* api = nullptr;
    CURL* easy = nullptr;
    // -1 keeps every body in memory; otherwise a 200 body goes to this descriptor.
    int fd = -1;
    const Progress* progress = nullptr;
    std::string body;
    // maxBody bounds only the in-memory body, and received counts only bytes written to fd.
    size_t maxBody = 0;
    bool truncated = false;
    int64_t received = 0;
    // Set when writing to fd failed, so perform reports that error instead of libcurl's generic
    // write error.
    std::optional<Error> writeError;
};

// Loops because write may take fewer bytes than asked; an interrupted call (EINTR) is retried and
// any other failure carries its errno.
Status writeAll(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::sys("write", errno));
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return {};
}

// libcurl's write callback: returning anything but size * count makes libcurl stop with
// CURLE_WRITE_ERROR. The status is read on each call, so only a 200 answer streams to the file and
// any other keeps its body in memory.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * count;
    long status = 0;
    t->api->easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (t->fd < 0 || status != 200) {
        // The min keeps the subtraction from wrapping. Example: with maxBody 4 MiB, 4 MiB minus 10
        // bytes held and a 16-byte chunk, 10 bytes are appended, truncated is set and 0 is
        // returned.
        size_t room = t->maxBody - std::min(t->maxBody, t->body.size());
        if (len > room) {
            // Ends the exchange at once; the caller sees what fitted.
            t->body.append(data, room);
            t->truncated = true;
            return 0;
        }
        t->body.append(data, len);
        return len;
    }
    if (auto st = writeAll(t->fd, data, len); !st) {
        t->writeError = st.error();
        return 0;  // anything short of len makes libcurl abort with a write error
    }
    t->received += static_cast<int64_t>(len);
    // Called only when a callback was given; a total libcurl cannot report is passed as -1.
    if (*t->progress) {
        curl_off_t total = -1;
        if (t->api->easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total) != CURLE_OK) total = -1;
        (*t->progress)(t->received, total);
    }
    return len;
}

// Owns the libcurl handles of one exchange and releases them in order.
struct Handles {
    const curl::Api& api;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    bool added = false;
    // Runs on every return from perform: the easy handle leaves the multi handle before either is
    // cleaned up, and the header list is freed after the easy handle that uses it.
    ~Handles() {
        if (added) api.multi_remove_handle(multi, easy);
        if (multi) api.multi_cleanup(multi);
        if (easy) api.easy_cleanup(easy);
        if (headers) api.slist_free_all(headers);
    }
};

Result<Response> perform(const Request& req, int fd, const Progress& progress) {
    // The prefix of every error message, built with any password masked.
    const std::string op = opName(req.method) + " " + quote(redactURL(req.url));
    auto failWith = [&](std::string_view reason) { return fail(op + ": " + std::string(reason)); };

    // Checked before libcurl is loaded or any handle made, so a refused header sends nothing.
    for (const auto& [name, value] : req.headers)
        if (!headerSafe(name) || !headerSafe(value))
            return failWith("header " + quote(name) + " holds a control character");

    // A loading failure keeps its cause wrapped and gains the operation prefix.
    auto loaded = curl::api();
    if (!loaded) return fail(Error::wrapping(loaded.error(), op + ": " + loaded.error().message()));
    const curl::Api& api = **loaded;

    // Declared before any handle exists, so each early return below releases whatever was made.
    Handles h{api};
    h.easy = api.easy_init();
    h.multi = api.multi_init();
    if (!h.easy || !h.multi) return failWith("cannot create a libcurl handle");

    Transfer t;
    t.api = &api;
    t.easy = h.easy;
    t.fd = fd;
    t.progress = &progress;
    t.maxBody = req.maxBody;
    // Zeroed so that an empty first byte means libcurl wrote no detailed message.
    char errbuf[CURL_ERROR_SIZE] = {};

    CURL* e = h.easy;
    api.easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    api.easy_setopt(e, CURLOPT_URL, req.url.c_str());
    // libcurl then raises and installs no signals, which matters beside other threads and the
    // SIGINT handling.
    api.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(e, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    // What began encrypted stays encrypted: a redirect to plain HTTP would
    // carry the request's body and headers, and bring back an answer, in the clear.
    const bool startsSecure = toLower(std::string_view(req.url).substr(0, 8)) == "https://";
    api.easy_setopt(e, CURLOPT_REDIR_PROTOCOLS,
                    static_cast<long>(startsSecure ? CURLPROTO_HTTPS : CURLPROTO_HTTP | CURLPROTO_HTTPS));
    api.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    api.easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    // A negative time-out is clamped to 0, which libcurl reads as no limit.
    api.easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(0, req.timeout.count())));
    api.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Each variable replaces the default trust settings only when non-empty; an empty value counts
    // as unset.
    const std::string caFile = getEnv("SSL_CERT_FILE");
    const std::string caDir = getEnv("SSL_CERT_DIR");
    if (!caFile.empty()) api.easy_setopt(e, CURLOPT_CAINFO, caFile.c_str());
    if (!caDir.empty()) api.easy_setopt(e, CURLOPT_CAPATH, caDir.c_str());
    // Some services (GitHub's API among them) refuse requests without one.
    const std::string userAgent = std::string("libcurl/") + api.version_info(CURLVERSION_NOW)->version;
    api.easy_setopt(e, CURLOPT_USERAGENT, userAgent.c_str());
    api.easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    api.easy_setopt(e, CURLOPT_WRITEDATA, &t);

    const std::string method = req.method.empty() ? "GET" : req.method;
    // HEAD asks for no body, and a GET without a body uses libcurl's plain GET; every other
    // method, and a GET with a body, takes the branch below.
    if (method == "HEAD") {
        api.easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && !req.body) {
        api.easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        // POST without a custom method lets a 301/302/303 turn into a GET, as browsers do.
        if (method == "POST") api.easy_setopt(e, CURLOPT_POST, 1L);
        else api.easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        // A POST always gets a length, 0 without a body, so libcurl does not look for its body
        // through its default read callback.
        if (req.body || method == "POST") {
            // Points into the request, which outlives the exchange.
            api.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body ? req.body->size() : 0));
            api.easy_setopt(e, CURLOPT_POSTFIELDS, req.body ? req.body->data() : "");
        }
    }

    for (const auto& [name, value] : req.headers) {
        // "Name;" is libcurl's spelling of a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        // slist_append returns null on failure; h keeps owning the list built so far, so it is
        // freed either way.
        curl_slist* next = api.slist_append(h.headers, line.c_str());
        if (!next) return failWith("cannot build the request headers");
        h.headers = next;
    }
    // Only the headers asked for: no 100-continue round trip, no implied form type.
    std::vector<std::string> suppressed = {"Expect:"};
    if (req.body || method == "POST") suppressed.push_back("Content-Type:");
    for (const auto& line : suppressed) {
        // A header the caller set, in any case, is left as given; "Expect:" loses its colon for
        // the check. An entry "Name:" with nothing after it makes libcurl leave that header out.
        if (hasHeader(req, line.substr(0, line.size() - 1))) continue;
        curl_slist* next = api.slist_append(h.headers, line.c_str());
        if (!next) return failWith("cannot build the request headers");
        h.headers = next;
    }
    api.easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);

    // added is set only on success, as only then must the destructor take the easy handle out
    // again.
    if (api.multi_add_handle(h.multi, e) != CURLM_OK) return failWith("cannot start the transfer");
    h.added = true;

    CURLM* multi = h.multi;
    // A cancel from another thread wakes multi_poll at once instead of after its one-second wait.
    auto wake = req.context.onCancel([&api, multi] { api.multi_wakeup(multi); });

    std::optional<CURLcode> result;
    bool cancelled = false;
    while (!result) {
        // Checked before each round, so a cancel that arrives while libcurl works takes effect at
        // the next pass.
        if (req.context.cancelled()) {
            cancelled = true;
            break;
        }
        int running = 0;
        if (CURLMcode mc = api.multi_perform(multi, &running); mc != CURLM_OK) return failWith(api.multi_strerror(mc));
        int queued = 0;
        // Drains every queued message; only the done message for this easy handle matters.
        while (CURLMsg* msg = api.multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) result = msg->data.result;
        }
        if (result) break;
        // Nothing is left running but no result came, so waiting could never end.
        if (running == 0) return failWith("transfer ended without a result");
        // libcurl shortens the wait to its own next deadline, so the time limit holds.
        if (CURLMcode mc = api.multi_poll(multi, nullptr, 0, 1000, nullptr); mc != CURLM_OK)
            return failWith(api.multi_strerror(mc));
    }
    // No waker may touch the multi handle once it is being released.
    wake = {};

    if (cancelled) return fail(Error::wrapping(ErrCanceled, op + ": " + ErrCanceled.message()));
    // A write error caused by onBody's own truncation is no failure: the response comes back
    // marked truncated. Otherwise a failed file write comes first, then the time-out and the
    // refused redirect, then libcurl's detailed text over its generic one.
    if (*result != CURLE_OK && !(*result == CURLE_WRITE_ERROR && t.truncated)) {
        if (t.writeError) return fail(Error::wrapping(*t.writeError, op + ": " + t.writeError->message()));
        if (*result == CURLE_OPERATION_TIMEDOUT) return failWith("timed out after " + durationText(req.timeout));
        if (*result == CURLE_UNSUPPORTED_PROTOCOL && startsSecure)
            return failWith("refused a redirect from https to another scheme");
        return failWith(errbuf[0] ? std::string(errbuf) : std::string(api.easy_strerror(*result)));
    }

    long status = 0;
    // After redirects this is the status of the last answer.
    api.easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    Response resp;
    resp.status = static_cast<int>(status);
    resp.statusText = statusText(resp.status);
    resp.body = std::move(t.body);
    resp.truncated = t.truncated;
    return resp;
}

}  // namespace

// Without a file, every body stays in memory under maxBody.
Result<Response> send(const Request& req) { return perform(req, -1, {}); }

Result<Response> sendToFile(const Request& req, int fd, const Progress& progress) {
    return perform(req, fd, progress);
}

// A tab passes; every other byte below 0x20, and DEL, fails, so "a\r\nb" is refused while bytes
// above 0x7F pass.
bool headerSafe(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\t') || b == 0x7F;
    });
}

// A cut body holds exactly maxBody bytes, printed in the largest unit that divides it: 4194304
// gives "4 MiB", 3072 gives "3 KiB", 1536 gives "1536 bytes".
Result<std::string_view> completeBody(const Response& resp) {
    if (!resp.truncated) return std::string_view(resp.body);
    size_t n = resp.body.size();
    std::string bound = n >= (1 << 20) && n % (1 << 20) == 0 ? fmt::format("{} MiB", n >> 20)
                        : n >= 1024 && n % 1024 == 0      ? fmt::format("{} KiB", n >> 10)
                                                          : fmt::format("{} bytes", n);
    return fail("answer larger than " + bound);
}

std::string formEncode(std::vector<std::pair<std::string, std::string>> fields) {
    // A stable sort on the key alone keeps repeated keys in their given order: b=2, a=1, a=0
    // encodes as "a=1&a=0&b=2".
    std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto escape = [](std::string& out, std::string_view s) {
        static constexpr char hex[] = "0123456789ABCDEF";
        // Unreserved characters pass, a blank becomes "+" and every other byte becomes "%" and two
        // upper-case hex digits, so "a b&c" gives "a+b%26c".
        for (unsigned char c : s) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.' || c == '~') {
                out += static_cast<char>(c);
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 0x0F];
            }
        }
    };
    std::string out;
    for (const auto& [key, value] : fields) {
        if (!out.empty()) out += '&';
        escape(out, key);
        out += '=';
        escape(out, value);
    }
    return out;
}

}  // namespace base::http
