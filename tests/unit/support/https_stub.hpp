#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// A scripted loopback HTTPS server (tests/support/stub_server.mjs, run with
// node) for the life of the object; the routes format is described there.
// While it lives SSL_CERT_FILE names the test CA, and the previous value comes
// back afterwards. Check `started()` before use:
//
//   HttpsStub stub(nlohmann::json{{"GET /x", {{"status", 200}, {"body", "hi"}}}});
//   ASSERT_TRUE(stub.started()) << stub.failure();
class HttpsStub {
public:
    struct Request {
        std::string method;
        std::string path;  // with the query
        nlohmann::json headers;  // lower-case names
        std::string body;
    };

    // Port 0 takes any free port; a busy fixed port is waited for.
    explicit HttpsStub(const nlohmann::json& routes, int port = 0, const std::string& host = "127.0.0.1");
    ~HttpsStub();
    HttpsStub(const HttpsStub&) = delete;
    HttpsStub& operator=(const HttpsStub&) = delete;

    bool started() const { return port_ != 0; }
    const std::string& failure() const { return failure_; }

    int port() const { return port_; }
    // "https://<host>:<port>", no trailing slash.
    std::string url() const;
    const std::string& caFile() const { return caFile_; }
    // Every request received so far, in arrival order.
    std::vector<Request> requests() const;

private:
    void start(const nlohmann::json& routes, int port);
    void stop();

    std::string host_;
    std::string dir_;
    std::string logFile_;
    std::string caFile_;
    std::string failure_;
    int port_ = 0;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    bool hadCertFile_ = false;
    std::string savedCertFile_;
};
