/*
 * Drives base::http::send, sendToFile and formEncode against an HTTPS stub set up from a route
 * table of status, body, redirect, delay and stall options, plus a plain loopback server for the
 * scheme-change case. The tests cover status handling, the headers and body that go on the wire,
 * redirect limits, one deadline for the whole exchange, cancellation, certificate and host checks,
 * error text that hides credentials, streaming to a file with progress, in-memory body bounds and
 * header validation. Tests read back what the stub received through requests(), in arrival order,
 * to count what was actually sent.
 */
#include "base/http.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/context.hpp"
#include "base/fs.hpp"
#include "base/proc.hpp"
#include "base/text.hpp"
#include "unit/auth/loopback_http.hpp"
#include "unit/support/https_stub.hpp"
#include "unit/temp_dir.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Sets only URL and timeout; the method stays at the Request default, which error messages below
// render as Get.
base::http::Request get(const std::string& url, std::chrono::milliseconds timeout = 10s) {
    base::http::Request req;
    req.url = url;
    req.timeout = timeout;
    return req;
}

// A loopback port with nothing listening on it.
int closedPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Binding to port 0 lets the kernel pick a free loopback port; once the socket is closed
    // nothing listens there, so connecting is refused.
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// Runs f once and returns its duration on the steady clock, which changes to the system clock do
// not affect.
template <class F>
std::chrono::milliseconds timed(F&& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace

// Starts from the system trust store; the stubs point SSL_CERT_FILE at the test CA.
class HttpTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        unsetEnv("SSL_CERT_FILE");
        unsetEnv("SSL_CERT_DIR");
    }
};

// Any HTTP status comes back as a Response, and only transport failures are errors; statusText
// joins code and reason phrase, a JSON body route is returned compact, 204 gives an empty body,
// and an unknown route gets the stub's 404 text.
TEST_F(HttpTest, EveryStatusIsAResponseWithItsBodyAndStatusText) {
    HttpsStub stub(json{
        {"GET /ok", {{"body", "hello"}}},
        {"GET /teapot", {{"status", 418}, {"body", "short and stout"}}},
        {"GET /broken", {{"status", 500}, {"body", {{"error", "boom"}}}}},
        {"GET /empty", {{"status", 204}}},
    });
    ASSERT_TRUE(stub.started()) << stub.failure();
    struct Case {
        std::string path;
        int status;
        std::string statusText, body;
    } cases[] = {
        {"/ok", 200, "200 OK", "hello"},
        {"/teapot", 418, "418 I'm a teapot", "short and stout"},
        {"/broken", 500, "500 Internal Server Error", R"({"error":"boom"})"},
        {"/empty", 204, "204 No Content", ""},
        {"/nowhere?q=1", 404, "404 Not Found", "no route for GET /nowhere?q=1\n"},
    };
    for (const auto& c : cases) {
        auto resp = base::http::send(get(stub.url() + c.path));
        ASSERT_TRUE(resp) << c.path << ": " << resp.error().message();
        EXPECT_EQ(resp->status, c.status) << c.path;
        EXPECT_EQ(resp->statusText, c.statusText) << c.path;
        EXPECT_EQ(resp->body, c.body) << c.path;
    }
}

TEST_F(HttpTest, SendsTheMethodBodyAndOnlyTheHeadersAskedFor) {
    HttpsStub stub(json{{"POST /form", {{"body", "ok"}}},
                        {"POST /bare", {{"body", "ok"}}},
                        {"PUT /put", {{"body", "ok"}}},
                        {"POST /none", {{"body", "ok"}}}});
    ASSERT_TRUE(stub.started()) << stub.failure();

    // Large enough that a client might otherwise ask for 100-continue.
    std::string big(70000, 'x');
    base::http::Request form = get(stub.url() + "/form");
    form.method = "POST";
    form.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
    form.body = "a=1&b=" + big;
    base::http::Request bare = get(stub.url() + "/bare");
    bare.method = "POST";
    bare.body = "";
    base::http::Request put = get(stub.url() + "/put");
    put.method = "PUT";
    put.body = R"({"k":1})";
    // This request never sets a body, yet it goes out like the empty one: a zero content-length
    // and no content-type.
    base::http::Request none = get(stub.url() + "/none");
    none.method = "POST";
    for (const auto* req : {&form, &bare, &put, &none}) {
        auto resp = base::http::send(*req);
        ASSERT_TRUE(resp) << resp.error().message();
        EXPECT_EQ(resp->status, 200);
    }

    auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, "a=1&b=" + big);
    EXPECT_EQ(seen[0].headers.value("content-type", ""), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[0].headers.value("accept", ""), "application/json");
    // The stub reports header names in lowercase; no Expect header means the large body was sent
    // without waiting for a 100 Continue reply.
    EXPECT_FALSE(seen[0].headers.contains("expect"));
    EXPECT_TRUE(seen[0].headers.contains("user-agent"));

    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].body, "");
    EXPECT_EQ(seen[1].headers.value("content-length", ""), "0");
    // A body without an explicit Content-Type goes out with none, for POST and PUT alike.
    EXPECT_FALSE(seen[1].headers.contains("content-type"));

    EXPECT_EQ(seen[2].method, "PUT");
    EXPECT_EQ(seen[2].body, R"({"k":1})");
    EXPECT_FALSE(seen[2].headers.contains("content-type"));

    EXPECT_EQ(seen[3].method, "POST");
    EXPECT_EQ(seen[3].headers.value("content-length", ""), "0");
    EXPECT_FALSE(seen[3].headers.contains("content-type"));
}

// Each redirect is followed until a final response, and a 303 after POST is followed as a GET.
TEST_F(HttpTest, RedirectsAreFollowedUpToTen) {
    HttpsStub stub(json{
        {"GET /old", {{"redirect", "/new"}}},
        {"GET /new", {{"status", 301}, {"redirect", "/newest"}}},
        {"GET /newest", {{"body", "moved"}}},
        {"POST /submit", {{"status", 303}, {"redirect", "/newest"}}},
        {"GET /loop", {{"redirect", "/loop"}}},
    });
    ASSERT_TRUE(stub.started()) << stub.failure();

    auto resp = base::http::send(get(stub.url() + "/old"));
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->body, "moved");

    base::http::Request post = get(stub.url() + "/submit");
    post.method = "POST";
    post.body = "x=1";
    resp = base::http::send(post);
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->body, "moved");
    auto seen = stub.requests();
    // Five requests so far: /old, /new and /newest for the first send, then /submit and /newest
    // for the second.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[3].method + " " + seen[3].path, "POST /submit");
    EXPECT_EQ(seen[4].method + " " + seen[4].path, "GET /newest");

    resp = base::http::send(get(stub.url() + "/loop"));
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().message(), "Get \"" + stub.url() + "/loop\": Maximum (10) redirects followed");
    // The loop route is hit eleven times, the original request plus ten followed redirects, before
    // the next redirect is refused.
    EXPECT_EQ(stub.requests().size(), 5u + 11u);
}

// The timeout is a single deadline for connect, headers and body together: /stall holds back its
// body and /slow delays its reply by 5 s.
TEST_F(HttpTest, OneTimeLimitCoversTheWholeExchangeBodyIncluded) {
    HttpsStub stub(json{
        {"GET /stall", {{"body", std::string(4000, 'b')}, {"stall_body", true}}},
        {"GET /slow", {{"body", "late"}, {"delay_ms", 5000}}},
    });
    ASSERT_TRUE(stub.started()) << stub.failure();
    struct Case {
        std::string path;
        std::chrono::milliseconds limit;
        std::string reason;
    } cases[] = {
        {"/stall", 400ms, "timed out after 400ms"},
        {"/slow", 1500ms, "timed out after 1.5s"},
    };
    for (const auto& c : cases) {
        base::Result<base::http::Response> resp;
        auto took = timed([&] { resp = base::http::send(get(stub.url() + c.path, c.limit)); });
        ASSERT_FALSE(resp) << c.path;
        // The limit is printed in its shortest form, 400ms or 1.5s.
        EXPECT_EQ(resp.error().message(), "Get \"" + stub.url() + c.path + "\": " + c.reason);
        // The call must last at least the limit less 50 ms of slack and end before 1.5 s past it.
        EXPECT_GE(took, c.limit - 50ms) << c.path;
        EXPECT_LT(took, c.limit + 1500ms) << c.path;
    }
}

TEST_F(HttpTest, CancellingARequestInFlightEndsItAtOnce) {
    HttpsStub stub(json{{"GET /hang", {{"hang", true}}}, {"GET /stall", {{"body", "abcdef"}, {"stall_body", true}}}});
    ASSERT_TRUE(stub.started()) << stub.failure();
    size_t sent = 0;
    // /hang never answers and /stall stops partway through its body, so both a wait for the reply
    // and a wait inside the body are cancelled.
    for (std::string path : {"/hang", "/stall"}) {
        base::CancelSource cancel;
        base::http::Request req = get(stub.url() + path, 30s);
        req.context = cancel.context();
        // Cancelled once the client has settled into waiting on the server
        // (libcurl's connection timers run out after about 200 ms), so a client
        // that notices only on its next periodic wake-up shows up as slow.
        ++sent;
        std::chrono::steady_clock::time_point cancelledAt;
        std::thread canceller([&] {
            // Waits up to 10 s until the stub has logged this request, then adds the 300 ms
            // described above.
            for (int i = 0; i < 1000 && stub.requests().size() < sent; ++i) std::this_thread::sleep_for(10ms);
            std::this_thread::sleep_for(300ms);
            cancelledAt = std::chrono::steady_clock::now();
            cancel.cancel();
        });
        auto resp = base::http::send(req);
        auto returnedAt = std::chrono::steady_clock::now();
        canceller.join();
        ASSERT_FALSE(resp) << path;
        EXPECT_TRUE(resp.error().is(base::ErrCanceled)) << path;
        EXPECT_EQ(resp.error().message(), "Get \"" + stub.url() + path + "\": context canceled");
        // The send must return within 500 ms of the cancel.
        EXPECT_LT(returnedAt - cancelledAt, 500ms) << path;
    }

    // Already cancelled: nothing is sent.
    base::CancelSource cancel;
    cancel.cancel();
    base::http::Request req = get(stub.url() + "/hang");
    req.context = cancel.context();
    auto resp = base::http::send(req);
    ASSERT_FALSE(resp);
    EXPECT_TRUE(resp.error().is(base::ErrCanceled));
    // Still two: the cancelled context stopped this request before anything reached the stub.
    EXPECT_EQ(stub.requests().size(), 2u);
}

TEST_F(HttpTest, CertificateAndHostAreVerifiedAgainstTheConfiguredTrust) {
    HttpsStub stub(json{{"GET /x", {{"body", "trusted"}}}});
    ASSERT_TRUE(stub.started()) << stub.failure();
    const std::string url = stub.url() + "/x";
    const std::string caFile = stub.caFile();

    // The system store alone does not know the test CA.
    unsetEnv("SSL_CERT_FILE");
    auto resp = base::http::send(get(url));
    ASSERT_FALSE(resp);
    EXPECT_TRUE(resp.error().message().starts_with("Get \"" + url + "\": SSL certificate problem: "))
        << resp.error().message();

    // A hashed CA directory works too, and an empty SSL_CERT_FILE is ignored.
    std::string caDir = dir + "/certs";
    ASSERT_TRUE(base::mkdirAll(caDir, 0755));
    auto hash = base::proc::run("openssl", {"openssl", "x509", "-hash", "-noout", "-in", caFile}, {.capture = true});
    ASSERT_TRUE(hash && hash->status == 0);
    // The file is named by the certificate's subject hash plus .0, the layout OpenSSL looks up in
    // a CA directory.
    ASSERT_TRUE(base::writeFile(caDir + "/" + std::string(base::trimSpace(hash->out)) + ".0", *base::readFile(caFile), 0644));
    setEnv("SSL_CERT_FILE", "");
    setEnv("SSL_CERT_DIR", caDir);
    resp = base::http::send(get(url));
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->body, "trusted");

    // A trusted certificate for another host is refused.
    setEnv("SSL_CERT_FILE", caFile);
    unsetEnv("SSL_CERT_DIR");
    HttpsStub other(json{{"GET /x", {{"body", "wrong host"}}}}, 0, "127.0.0.2");
    ASSERT_TRUE(other.started()) << other.failure();
    resp = base::http::send(get(other.url() + "/x"));
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().message(), "Get \"" + other.url() +
                                          "/x\": SSL: no alternative certificate subject name matches target host "
                                          "name '127.0.0.2'");
}

TEST_F(HttpTest, TransportErrorsNameTheOperationButNoSecrets) {
    // Nothing listens on this port, so every case fails at connect and only the error text is
    // checked.
    const std::string origin = "https://127.0.0.1:" + std::to_string(closedPort());
    struct Case {
        std::string method, url, shown;
    } cases[] = {
        {"GET", origin + "/a", "Get \"" + origin + "/a\""},
        {"POST", "https://robot:hunter2@" + origin.substr(8) + "/b", "Post \"https://robot:***@" + origin.substr(8) + "/b\""},
        {"DELETE", "https://robot@" + origin.substr(8) + "/c", "Delete \"https://robot@" + origin.substr(8) + "/c\""},
    };
    for (const auto& c : cases) {
        base::http::Request req = get(c.url);
        req.method = c.method;
        req.headers = {{"Authorization", "Bearer sk-secret-token"}};
        req.body = "client_secret=s3cr3t";
        auto resp = base::http::send(req);
        ASSERT_FALSE(resp) << c.url;
        const std::string& msg = resp.error().message();
        EXPECT_TRUE(msg.starts_with(c.shown + ": Failed to connect to 127.0.0.1 port ")) << msg;
        // Neither the URL password, the Authorization header nor the request body may appear
        // anywhere in the message.
        for (const char* secret : {"hunter2", "sk-secret-token", "s3cr3t"}) EXPECT_EQ(msg.find(secret), std::string::npos) << msg;
    }
}

// sendToFile streams a 200 body into the descriptor and leaves the Response body empty, calling
// the progress function with bytes so far and the total.
TEST_F(HttpTest, SendToFileStreamsAnOkBodyWithProgress) {
    std::string chunk = "0123456789abcdef";
    HttpsStub stub(json{
        {"GET /archive", {{"body", chunk}, {"body_repeat", 65536}}},
        {"GET /chunked", {{"body", chunk}, {"body_repeat", 1024}, {"chunked", true}}},
        {"GET /gone", {{"status", 404}, {"body", "no such release"}}},
    });
    ASSERT_TRUE(stub.started()) << stub.failure();

    struct Case {
        std::string path;
        int64_t size, total;
    } cases[] = {{"/archive", 16 * 65536, 16 * 65536}, {"/chunked", 16 * 1024, -1}};
    for (const auto& c : cases) {
        std::string file = dir + "/download";
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::vector<std::pair<int64_t, int64_t>> calls;
        auto resp = base::http::sendToFile(get(stub.url() + c.path), fd,
                                           [&](int64_t got, int64_t total) { calls.emplace_back(got, total); });
        close(fd);
        ASSERT_TRUE(resp) << resp.error().message();
        EXPECT_EQ(resp->status, 200);
        EXPECT_EQ(resp->body, "");
        auto written = base::readFile(file);
        ASSERT_TRUE(written);
        EXPECT_EQ(static_cast<int64_t>(written->size()), c.size) << c.path;
        EXPECT_EQ(written->substr(0, 32), chunk + chunk);
        // Progress must be reported more than once, with strictly rising counts, ending at the
        // full size.
        ASSERT_GT(calls.size(), 1u) << c.path;
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].second, c.total) << c.path;
            if (i > 0) {
                EXPECT_GT(calls[i].first, calls[i - 1].first) << c.path;
            }
        }
        EXPECT_EQ(calls.back().first, c.size) << c.path;
    }
    // Other statuses keep their body in memory and leave the file alone.
    std::string file = dir + "/untouched";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto resp = base::http::sendToFile(get(stub.url() + "/gone"), fd);
    close(fd);
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->statusText, "404 Not Found");
    EXPECT_EQ(resp->body, "no such release");
    // A 404 body stays in memory and nothing is written to the file.
    EXPECT_EQ(*base::readFile(file), "");

    // A failed write ends the transfer as a transport error.
    fd = open(file.c_str(), O_RDONLY);
    resp = base::http::sendToFile(get(stub.url() + "/archive"), fd);
    close(fd);
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().message(), "Get \"" + stub.url() + "/archive\": write: bad file descriptor");
    EXPECT_EQ(resp.error().sysErrno(), EBADF);
}

// maxBody caps the bytes kept in memory and sets truncated when more arrived, for fixed-length and
// chunked bodies and for error statuses alike.
TEST_F(HttpTest, AnInMemoryBodyStopsAtItsBound) {
    std::string chunk = "0123456789abcdef";
    HttpsStub stub(json{
        {"GET /huge", {{"body", chunk}, {"body_repeat", 65536}}},
        {"GET /huge-chunked", {{"body", chunk}, {"body_repeat", 65536}, {"chunked", true}}},
        {"GET /small", {{"status", 500}, {"body", chunk}}},
    });
    ASSERT_TRUE(stub.started()) << stub.failure();
    // A 16-byte body under a bound of 16 is kept whole and not truncated, a bound of 15 keeps the
    // first 15 bytes and sets truncated, and 0 keeps nothing, so zero means no bytes rather than
    // no limit.
    struct Case {
        std::string path;
        size_t bound;
        std::string body;
        bool truncated;
    } cases[] = {
        {"/huge", 100, (chunk + chunk + chunk + chunk + chunk + chunk + chunk).substr(0, 100), true},
        {"/huge-chunked", 20, (chunk + chunk).substr(0, 20), true},
        {"/small", 16, chunk, false},
        {"/small", 15, chunk.substr(0, 15), true},
        {"/small", 0, "", true},
    };
    for (const auto& c : cases) {
        auto req = get(stub.url() + c.path);
        req.maxBody = c.bound;
        auto resp = base::http::send(req);
        ASSERT_TRUE(resp) << c.path << ": " << resp.error().message();
        EXPECT_EQ(resp->body, c.body) << c.path << " " << c.bound;
        EXPECT_EQ(resp->truncated, c.truncated) << c.path << " " << c.bound;
    }
}

// Redirects from https to a plain http URL are refused for a GET and for a POST answered with 307,
// so the plain server receives nothing, not even the POST body.
TEST_F(HttpTest, ARequestStartedOnHttpsFollowsNoRedirectToAnotherScheme) {
    LoopbackHttp plain([](const auto&) { return LoopbackHttp::Reply{200, "in the clear"}; });
    HttpsStub stub(json{
        {"GET /down", {{"redirect", plain.url() + "/answer"}}},
        {"POST /down", {{"status", 307}, {"redirect", plain.url() + "/answer"}}},
    });
    ASSERT_TRUE(stub.started()) << stub.failure();
    for (const char* method : {"GET", "POST"}) {
        auto req = get(stub.url() + "/down");
        req.method = method;
        if (req.method == "POST") req.body = "device_code=secret";
        auto resp = base::http::send(req);
        ASSERT_FALSE(resp) << method << ": " << resp->body;
        EXPECT_EQ(resp.error().message(), std::string(req.method == "GET" ? "Get " : "Post ") +
                                              base::quote(stub.url() + "/down") +
                                              ": refused a redirect from https to another scheme");
    }
    EXPECT_TRUE(plain.requests().empty()) << plain.requests().at(0).body;
}

TEST_F(HttpTest, AHeaderValueWithAControlCharacterIsNeverSent) {
    HttpsStub stub(json{{"GET /x", {{"body", "ok"}}}});
    ASSERT_TRUE(stub.started()) << stub.failure();
    // CR, LF and an embedded NUL each make send fail before any connection, naming the header but
    // not its value; the last value is built with an explicit length of 10 so the NUL and the x
    // after it stay in the string.
    for (const std::string& value : std::vector<std::string>{"Bearer k\r\nX-Injected: 1", "Bearer k\nX-Injected: 1",
                                                             "Bearer k\r", std::string("Bearer k\0x", 10)}) {
        auto req = get(stub.url() + "/x");
        req.headers = {{"Authorization", value}};
        auto resp = base::http::send(req);
        ASSERT_FALSE(resp) << base::quote(value);
        EXPECT_EQ(resp.error().message(),
                  "Get \"" + stub.url() + "/x\": header \"Authorization\" holds a control character");
    }
    // None of the rejected requests reached the stub.
    EXPECT_TRUE(stub.requests().empty());
    auto req = get(stub.url() + "/x");
    // A tab is allowed in a header value and arrives unchanged.
    req.headers = {{"X-Tabbed", "a\tb"}};
    auto resp = base::http::send(req);
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(stub.requests().at(0).headers["x-tabbed"], "a\tb");
}

// Fields are sorted by key, with equal keys kept in their given order, so b=2 stays before b=1; a
// space becomes +, only letters, digits and - _ . ~ stay literal, and every other byte, each UTF-8
// byte included, becomes % with two uppercase hex digits.
TEST(HttpForm, EncodesSortedKeysAndEscapesEveryReservedByte) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> fields;
        std::string want;
    } cases[] = {
        {{}, ""},
        {{{"scope", "openid email profile"}}, "scope=openid+email+profile"},
        {{{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}, {"client_id", "nuvra-agent-cli"}},
         "client_id=nuvra-agent-cli&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"},
        {{{"b", "2"}, {"a", "x"}, {"b", "1"}}, "a=x&b=2&b=1"},
        {{{"k", "A-Z_a.z~09"}, {"sym", "&=+/?#%"}, {"u", "\xc3\xa9\n"}},
         "k=A-Z_a.z~09&sym=%26%3D%2B%2F%3F%23%25&u=%C3%A9%0A"},
        {{{"empty", ""}, {"sp ace", " "}}, "empty=&sp+ace=+"},
    };
    for (const auto& c : cases) EXPECT_EQ(base::http::formEncode(c.fields), c.want);
}
