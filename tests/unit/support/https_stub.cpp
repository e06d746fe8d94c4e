/*
 * Runs the stub_server.mjs script under node as a child process, giving it a routes file and a
 * request-log path in a private temporary directory. The stub's startup output arrives through a
 * pipe and tells the port it bound and the path of its CA certificate. Once both are known,
 * SSL_CERT_FILE points at that CA so HTTPS clients in the test trust the stub. stop() serves both
 * the destructor and a failed constructor: it restores the variable, closes the pipes (the stub
 * ends when its input closes), reaps the child and deletes the directory. requests() reads back
 * the JSON lines the stub appended to the log.
 */
#include "unit/support/https_stub.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// posix_spawnp needs the current environment so the child sees PATH and the same variables as the
// test.
extern char** environ;

namespace {

// Room for the first run to make the shared CA and for a busy fixed port.
constexpr auto kStartLimit = std::chrono::seconds(40);

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

HttpsStub::HttpsStub(const nlohmann::json& routes, int port, const std::string& host) : host_(host) {
    start(routes, port);
    // port_ stays 0 unless every step succeeded, so any partial start gets its child, pipes and
    // directory cleaned up here.
    if (!started()) stop();
}

HttpsStub::~HttpsStub() { stop(); }

std::string HttpsStub::url() const { return "https://" + host_ + ":" + std::to_string(port_); }

void HttpsStub::start(const nlohmann::json& routes, int port) {
    char tmpl[] = "/tmp/nuvra-stub-XXXXXX";
    if (!mkdtemp(tmpl)) {
        failure_ = "mkdtemp failed";
        return;
    }
    dir_ = tmpl;
    const std::string routesFile = dir_ + "/routes.json";
    const std::string logFile = dir_ + "/requests.jsonl";
    std::ofstream(routesFile) << routes.dump();

    int in[2], out[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 actions below give the
    // child plain copies as stdin and stdout.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        failure_ = "pipe failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args = {"node",  std::string(NUVRA_TEST_SUPPORT_DIR) + "/stub_server.mjs",
                                      "--routes", routesFile,
                                      "--log",    logFile,
                                      "--port",   std::to_string(port),
                                      "--host",   host_,
                                      "--ca-dir", std::string(NUVRA_TEST_BINARY_DIR) + "/https-stub-ca"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends, so read() returns 0 once the stub exits instead of
    // waiting on a writer the parent itself holds.
    close(in[0]);
    close(out[1]);
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    if (rc != 0) {
        pid_ = -1;
        failure_ = std::string("spawn node: ") + strerror(rc);
        return;
    }

    std::string text;
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    // The loop reads until the output holds a "\nCA " line and ends with a newline, meaning the CA
    // line is complete. The empty-text check short-circuits before back() is called.
    while (text.find("\nCA ") == std::string::npos || text.back() != '\n') {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            failure_ = "stub server did not start in time; output so far: " + text;
            return;
        }
        pollfd p{stdoutFd_, POLLIN, 0};
        // A timeout or interrupted poll goes back to the deadline check, which ends the wait once
        // the 40 seconds are used up.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[512];
        ssize_t n = read(stdoutFd_, buf, sizeof buf);
        if (n <= 0) {
            failure_ = "stub server ended before it was ready; output: " + text;
            return;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    std::istringstream lines(text);
    std::string word;
    int got = 0;
    // Reads a first word, the port, a second word and the CA path; this matches a first line
    // naming the port and a second "CA <path>" line.
    lines >> word >> got >> word >> caFile_;
    if (got <= 0 || caFile_.empty()) {
        failure_ = "unexpected stub server output: " + text;
        return;
    }
    logFile_ = logFile;
    port_ = got;

    if (const char* old = std::getenv("SSL_CERT_FILE")) {
        hadCertFile_ = true;
        savedCertFile_ = old;
    }
    // This is set only after the port is known, so stop() restores the variable exactly when port_
    // says the stub started.
    setenv("SSL_CERT_FILE", caFile_.c_str(), 1);
}

void HttpsStub::stop() {
    if (port_ != 0) {
        if (hadCertFile_) setenv("SSL_CERT_FILE", savedCertFile_.c_str(), 1);
        else unsetenv("SSL_CERT_FILE");
    }
    if (stdinFd_ >= 0) close(stdinFd_);
    if (stdoutFd_ >= 0) close(stdoutFd_);
    stdinFd_ = stdoutFd_ = -1;
    if (pid_ > 0) {
        // The stub ends when its input closes; a stuck one is not waited for long.
        int status = 0;
        bool ended = false;
        // 200 waits of 10 ms give the stub about two seconds to exit after its stdin closes before
        // it is killed and reaped.
        for (int i = 0; i < 200 && !ended; ++i) {
            ended = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!ended) usleep(10000);
        }
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        dir_.clear();
    }
    port_ = 0;
}

std::vector<HttpsStub::Request> HttpsStub::requests() const {
    std::vector<Request> out;
    std::istringstream lines(readAll(logFile_));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        // Each non-empty line must be a JSON object with method, path, headers and body;
        // nlohmann's parse and at() throw on bad JSON or a missing key.
        auto j = nlohmann::json::parse(line);
        out.push_back({j.at("method").get<std::string>(), j.at("path").get<std::string>(), j.at("headers"),
                       j.at("body").get<std::string>()});
    }
    return out;
}
