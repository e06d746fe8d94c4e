// The launcher's whole cost on a warm launch, up to the exec of the engine,
// against two floors measured in the same run: exec'ing the same engine path
// directly, and a minimal dynamically linked C program that stats the session
// file and execs the engine. Warm: a valid session and a stored key, the engine
// installed, the managed configuration rewritten (as on every launch). The
// engine is a tiny static stand-in that exits at once.
#include <spawn.h>
#include <sys/resource.h>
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

// Wall time is the figure that counts; CPU time and page faults (engine
// included) depend far less on the load of a shared machine and back it up.
struct Sample {
    double us;
    double cpuUs;
    long faults;
};

double micros(const timeval& tv) { return static_cast<double>(tv.tv_sec) * 1e6 + static_cast<double>(tv.tv_usec); }

Sample runOnce(const std::string& program, std::vector<std::string> args, const std::vector<std::string>& env) {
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
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s exited with status %d\n", program.c_str(), WEXITSTATUS(status));
        std::exit(1);
    }
    return {us, micros(usage.ru_utime) + micros(usage.ru_stime), usage.ru_minflt};
}

struct Series {
    const char* label;
    std::string program;
    std::vector<std::string> args;
    std::vector<double> us;
    std::vector<double> cpuUs;
    std::vector<long> faults;
};

}  // namespace

int main(int argc, char** argv) {
    std::string launcher = argc > 1 ? argv[1] : NUVRA_BENCH_LAUNCHER;
    std::string standin = argc > 2 ? argv[2] : NUVRA_BENCH_STANDIN;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 500;
    std::string minimal = argc > 4 ? argv[4] : NUVRA_BENCH_MINIMAL;
    if (rounds < 1) rounds = 1;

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

    std::vector<Series> series = {
        {"direct exec of the engine", engine, {engine}, {}, {}, {}},
        {"minimal C program -> engine", minimal, {"minimal-launcher"}, {}, {}, {}},
        {"nuvra-agent tui -> engine", launcher, {"nuvra-agent", "tui"}, {}, {}, {}},
    };
    for (int i = 0; i < rounds; ++i) {
        // Interleaved, so all three see the same machine load, and the order
        // rotated each round, so none always runs first.
        for (size_t k = 0; k < series.size(); ++k) {
            Series& s = series[(static_cast<size_t>(i) + k) % series.size()];
            Sample got = runOnce(s.program, s.args, env);
            s.us.push_back(got.us);
            s.cpuUs.push_back(got.cpuUs);
            s.faults.push_back(got.faults);
        }
    }
    std::printf("warm launch, %d rounds each, interleaved\n", rounds);
    std::printf("  %-28s  %-17s %-14s %-12s %s\n", "", "median wall", "p90 wall", "median CPU", "minor faults");
    for (const Series& s : series)
        std::printf("  %-28s: %8.1f us  %8.1f us  %8.1f us  %ld\n", s.label, median(s.us), percentile(s.us, 0.9),
                    median(s.cpuUs), median(s.faults));
    double d = median(series[0].us), m = median(series[1].us), l = median(series[2].us);
    constexpr double target = 1.25;
    std::printf("  ratio launcher / minimal C  : %.2f  (target: at most %.2f; CPU %.2f)\n", l / m, target,
                median(series[2].cpuUs) / median(series[1].cpuUs));
    std::printf("  ratio launcher / direct     : %.2f  (CPU %.2f)\n", l / d,
                median(series[2].cpuUs) / median(series[0].cpuUs));

    std::string cleanup = "rm -rf '" + root + "'";
    (void)std::system(cleanup.c_str());
    return l / m <= target ? 0 : 2;
}
