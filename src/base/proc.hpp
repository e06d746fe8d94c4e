#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace base::proc {

struct SpawnOptions {
    // Absent: the launcher's own environment.
    std::optional<std::vector<std::string>> env;
    // Standard input, output and error on the null device.
    bool nullStdio = false;
    // Look `program` up in PATH when it has no slash.
    bool searchPath = false;
};

// Starts `program` with `argv` (argv[0] included) and returns its pid without
// waiting. The child is not detached; the caller waits for it or lets it go.
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& argv, const SpawnOptions& opts = {});

// Waits for the child; its exit status, or 128 plus the signal that ended it.
int wait(pid_t pid);

struct RunOptions {
    std::optional<std::vector<std::string>> env;
    bool searchPath = true;
    // Absent: wait as long as it takes. On expiry the child is killed.
    std::optional<std::chrono::milliseconds> timeout;
    // Keep standard output and error (else they are the launcher's own).
    bool capture = false;
    // Standard input on the null device (else the launcher's own).
    bool nullStdin = true;
    // The child leads a process group of its own, and the time limit kills
    // the whole group: helpers the child started do not outlive it.
    bool ownGroup = false;
};

struct RunResult {
    int status = 0;
    // The signal that ended the child, else 0.
    int signal = 0;
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Runs a child to its end (or the time limit) and reports how it ended.
Result<RunResult> run(const std::string& program, const std::vector<std::string>& argv, const RunOptions& opts = {});

// Replaces the process image; returns only on failure, with the system's error.
Error execReplace(const std::string& path, const std::vector<std::string>& argv, const std::vector<std::string>& env);

}  // namespace base::proc
