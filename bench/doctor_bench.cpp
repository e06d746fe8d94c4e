// `nuvra-agent doctor` from start to end (session, key, engine, surface, the
// real engine's `agent list`, the gateway check against a loopback gateway) as
// a ratio against the engine's own `agent list` under the same environment,
// interleaved in the same run. The engine's start is the cost both pay; the
// launcher's own checks should not add to it noticeably.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.hpp"
#include "unit/support/https_stub.hpp"

using namespace bench;

namespace {

using Clock = std::chrono::steady_clock;

// Wall milliseconds of one run with its output on the null device; exits on failure.
double runOnce(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    auto start = Clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&fa);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s %s exited with status %d\n", args[0].c_str(), args[1].c_str(), WEXITSTATUS(status));
        std::exit(1);
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    std::string launcher = argc > 1 ? argv[1] : NUVRA_BENCH_LAUNCHER;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 7;

    HttpsStub gateway(nlohmann::json{{"GET /v1/models", {{"status", 200}, {"body", "{\"data\":[]}"}}}},
                      NUVRA_BENCH_GATEWAY_PORT);
    if (!gateway.started()) {
        std::fprintf(stderr, "gateway: %s\n", gateway.failure().c_str());
        return 1;
    }

    auto [root, home, data, config, engine] = freshSandbox("nuvra-doctor", NUVRA_BENCH_ENGINE_VERSION);

    writeSignedIn(config);

    std::vector<std::string> env = {"HOME=" + home, "PATH=/usr/bin:/bin", "TMPDIR=" + root, "LANG=C.UTF-8",
                                    "SSL_CERT_FILE=" + gateway.caFile(), "OPENCODE_DISABLE_MODELS_FETCH=1"};
    // A launch installs the carried engine and writes the managed configuration.
    runOnce({launcher, "--version"}, env);
    std::vector<std::string> engineEnv = env;
    engineEnv.push_back("XDG_CONFIG_HOME=" + data + "/config");
    engineEnv.push_back("OPENCODE_CONFIG=" + data + "/runtime/opencode.json");
    // One of each first: the engine's first start fills caches of its own.
    runOnce({engine, "agent", "list"}, engineEnv);
    runOnce({launcher, "doctor"}, env);

    std::vector<double> direct, doctor;
    for (int i = 0; i < rounds; ++i) {
        // Interleaved, so both see the same machine load.
        direct.push_back(runOnce({engine, "agent", "list"}, engineEnv));
        doctor.push_back(runOnce({launcher, "doctor"}, env));
    }
    double d = median(direct), l = median(doctor);
    std::printf("doctor, %d rounds each, interleaved\n", rounds);
    std::printf("  opencode agent list : median %8.1f ms   min %8.1f ms\n", d, *std::min_element(direct.begin(), direct.end()));
    std::printf("  nuvra-agent doctor  : median %8.1f ms   min %8.1f ms\n", l, *std::min_element(doctor.begin(), doctor.end()));
    std::printf("  ratio (doctor / agent list) : %.3f  (target: at most 1.2)\n", l / d);

    std::string cleanup = "rm -rf '" + root + "'";
    (void)std::system(cleanup.c_str());
    return l / d <= 1.2 ? 0 : 2;
}
