/*
 * Runs a plain HTTP server for tests. The constructor binds a kernel-chosen loopback port and
 * starts one thread. That thread accepts a connection, parses the request, logs it under a mutex,
 * asks the handler for a reply and writes it with Connection: close. The handler runs on that
 * server thread, while tests read the log through copies from requests(). Replies marked hang keep
 * their socket open until destruction.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A plain-HTTP server on 127.0.0.1 whose answers a test scripts in C++, for
// exchanges a static stub cannot play (answers that change from one request
// to the next). One connection at a time, closed after each answer.
class LoopbackHttp {
public:
    struct Request {
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;  // lower-case names
        std::string body;

        // Returns the first header with this exact lower-case name, or "" when there is none.
        std::string header(const std::string& name) const {
            for (const auto& [k, v] : headers)
                if (k == name) return v;
            return "";
        }
        // Tells an absent header apart from one present with an empty value.
        bool hasHeader(const std::string& name) const {
            for (const auto& h : headers)
                if (h.first == name) return true;
            return false;
        }
    };
    struct Reply {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        bool hang = false;  // accept and never answer
    };
    using Handler = std::function<Reply(const Request&)>;

    explicit LoopbackHttp(Handler handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed port asks the kernel for a free one, which getsockname then reports.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The thread starts last, after fd_ and port_ are set, because serve reads both.
        thread_ = std::thread([this] { serve(); });
    }
    // The thread sees stop_ within one 20 ms poll; hung sockets close only after the join, since
    // serve appends to hung_ without a lock.
    ~LoopbackHttp() {
        stop_ = true;
        thread_.join();
        for (int c : hung_) ::close(c);
        ::close(fd_);
    }
    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Returns a copy under the lock, so callers can iterate it while the server thread keeps
    // appending.
    std::vector<Request> requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms timeout makes the loop check stop_ regularly even when no client connects.
            if (::poll(&p, 1, 20) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            Request req;
            // Connections that close before sending full headers and body are dropped unlogged.
            if (!readRequest(c, req)) {
                ::close(c);
                continue;
            }
            {
                std::lock_guard lock(mu_);
                // The request is logged before the handler runs, so a hanging request is still
                // visible; the cancellation test waits on this.
                requests_.push_back(req);
            }
            Reply reply = handler_(req);
            // The connection is kept unanswered, so the client blocks until it gives up or is
            // cancelled.
            if (reply.hang) {
                hung_.push_back(c);
                continue;
            }
            // The reason phrase is always "X", so the "Not Found"-style texts in client messages
            // come from the status code alone.
            std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: " + reply.contentType +
                              "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                              "\r\nConnection: close\r\n\r\n" + reply.body;
            // Loops over partial sends; MSG_NOSIGNAL turns a client that has gone away into an
            // error instead of SIGPIPE.
            for (size_t off = 0; off < out.size();) {
                ssize_t n = ::send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += static_cast<size_t>(n);
            }
            ::shutdown(c, SHUT_WR);
            ::close(c);
        }
    }

    // Reads until the blank line ending the headers, splits the request line, lower-cases header
    // names, then reads body bytes up to Content-Length.
    static bool readRequest(int c, Request& req) {
        std::string data;
        size_t headerEnd = std::string::npos;
        char buf[4096];
        while (headerEnd == std::string::npos) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return false;
            data.append(buf, static_cast<size_t>(n));
            headerEnd = data.find("\r\n\r\n");
        }
        size_t lineEnd = data.find("\r\n");
        std::string first = data.substr(0, lineEnd);
        // The first and last spaces delimit the path: "POST /token HTTP/1.1" gives method POST and
        // path /token.
        size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
        req.method = first.substr(0, sp1);
        req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t contentLength = 0;
        for (size_t pos = lineEnd + 2; pos < headerEnd;) {
            size_t end = data.find("\r\n", pos);
            std::string line = data.substr(pos, end - pos);
            size_t colon = line.find(':');
            std::string name = line.substr(0, colon), value = line.substr(colon + 1);
            for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            // Without Content-Length the body is whatever arrived with the headers.
            if (name == "content-length") contentLength = std::stoul(value);
            req.headers.emplace_back(name, value);
            pos = end + 2;
        }
        // The body starts after the 4-byte "\r\n\r\n" and may already hold some or all of its
        // bytes.
        req.body = data.substr(headerEnd + 4);
        while (req.body.size() < contentLength) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return false;
            req.body.append(buf, static_cast<size_t>(n));
        }
        return true;
    }

    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<Request> requests_;
    std::vector<int> hung_;
};
