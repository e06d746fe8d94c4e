// The launcher's whole cost on a warm launch, up to the exec of the engine, as a
// ratio against exec'ing the same engine path directly, both measured in the
// same run. Warm: a valid session and a stored key, the engine installed, the
// managed configuration rewritten (as on every launch). The engine is a tiny
// static stand-in that exits at once.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "bench_support.hpp"

extern char** environ;

using namespace bench;

namespace {

using Clock = std::chrono::steady_clock;

double runOnce(const std::string& program, std::vector<std::string> args, const std::vector<std::string>& env) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s exited with status %d\n", program.c_str(), WEXITSTATUS(status));
        std::exit(1);
    }
    return us;
}

}  // namespace

int main(int argc, char** argv) {
    std::string launcher = argc > 1 ? argv[1] : NUVRA_BENCH_LAUNCHER;
    std::string standin = argc > 2 ? argv[2] : NUVRA_BENCH_STANDIN;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 300;

    auto [root, home, data, config, engine] = freshSandbox("nuvra-warm", NUVRA_BENCH_ENGINE_VERSION);

    auto bytes = base::readFile(standin);
    if (!bytes) {
        std::fprintf(stderr, "read %s: %s\n", standin.c_str(), bytes.error().message().c_str());
        return 1;
    }
    must(base::mkdirAll(base::dirName(engine), 0755));
    must(base::writeFile(engine, *bytes, 0755));
    writeSignedIn(config);

    std::vector<std::string> env = {"HOME=" + home, "PATH=/usr/bin:/bin", "TMPDIR=" + root};
    // The first launch adopts personal assets and creates the stub once; warm launches come after it.
    runOnce(launcher, {"nuvra-agent", "tui"}, env);

    std::vector<double> direct, viaLauncher;
    for (int i = 0; i < rounds; ++i) {
        // Interleaved, so both see the same machine load.
        direct.push_back(runOnce(engine, {engine}, env));
        viaLauncher.push_back(runOnce(launcher, {"nuvra-agent", "tui"}, env));
    }
    double d = median(direct), l = median(viaLauncher);
    std::printf("warm launch, %d rounds each, interleaved\n", rounds);
    std::printf("  direct exec of the engine : median %8.1f us   p90 %8.1f us\n", d, percentile(direct, 0.9));
    std::printf("  nuvra-agent tui -> engine : median %8.1f us   p90 %8.1f us\n", l, percentile(viaLauncher, 0.9));
    std::printf("  ratio (launcher / direct) : %.2f  (target: at most 3)\n", l / d);

    std::string cleanup = "rm -rf '" + root + "'";
    (void)std::system(cleanup.c_str());
    return l / d <= 3.0 ? 0 : 2;
}
