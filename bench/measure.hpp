#pragma once

// Running a measured step as a child process of its own, for the benchmarks.

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/proc.hpp"

namespace bench {

struct Run {
    double wall = 1e9;  // seconds
    double cpu = 1e9;   // user + system seconds
    long peakKiB = 0;
};

inline double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs `argv` as a child `rounds` times; the fastest wall and CPU times (the
// least disturbed by the machine) and the largest peak resident memory. A
// child that fails ends the benchmark with a message naming `who`.
inline Run measure(const char* who, const std::vector<std::string>& argv, int rounds) {
    Run best;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto pid = base::proc::spawn(argv[0], argv);
        if (!pid) {
            std::fprintf(stderr, "%s: %s\n", who, pid.error().message().c_str());
            std::exit(1);
        }
        int status = 0;
        rusage usage{};
        if (::wait4(*pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "%s: %s %s failed\n", who, argv[0].c_str(), argv.size() > 1 ? argv[1].c_str() : "");
            std::exit(1);
        }
        best.wall = std::min(best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        best.cpu = std::min(best.cpu, seconds(usage.ru_utime) + seconds(usage.ru_stime));
        best.peakKiB = std::max(best.peakKiB, usage.ru_maxrss);
    }
    return best;
}

}  // namespace bench
