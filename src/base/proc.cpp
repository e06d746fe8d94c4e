/*
 * Starts child processes through posix_spawn and reports how they end. Every launch goes through
 * spawnWith, which maps the given descriptors onto standard input, output and error, gives the
 * child default SIGINT and SIGPIPE handling with an empty signal mask, optionally makes it lead
 * its own process group, and passes either the given environment or the launcher's own. spawn
 * returns the pid at once and wait reaps it later. run spawns, drains captured output through
 * pipes with poll, kills the child at its deadline and reaps it before returning. execReplace
 * swaps the current image.
 */
#include "base/proc.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/env.hpp"

namespace base::proc {

namespace {
// The pointers borrow from `v`, so `v` must outlive the result and stay unchanged; {"ls", "-l"}
// gives three pointers, the last one null as spawn and exec require.
std::vector<char*> cstrings(const std::vector<std::string>& v) {
    std::vector<char*> out;
    out.reserve(v.size() + 1);
    for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// Each end still open is closed when the Pipe leaves scope; an end set to -1 is skipped, which is
// how run keeps ends it has already closed from being closed twice.
struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
};

bool makePipe(Pipe& p) {
    if (::pipe(p.fd) != 0) return false;
    // Close-on-exec keeps these descriptors out of every spawned program; the child still gets its
    // write end because the dup2 onto 1 or 2 makes a copy without the flag.
    for (int f : p.fd) ::fcntl(f, F_SETFD, FD_CLOEXEC);
    return true;
}

// A negative descriptor leaves that stream as the launcher's own. Any failure comes back as a
// system error naming the program.
Result<pid_t> spawnWith(const std::string& program, const std::vector<std::string>& argv,
                        const std::optional<std::vector<std::string>>& env, bool searchPath, int in, int out,
                        int err, bool ownGroup = false) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (in >= 0) posix_spawn_file_actions_adddup2(&fa, in, 0);
    if (out >= 0) posix_spawn_file_actions_adddup2(&fa, out, 1);
    if (err >= 0) posix_spawn_file_actions_adddup2(&fa, err, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling even if the launcher
    // ignores or catches SIGINT at the time.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (ownGroup) {
        // Group 0 makes the child's pid its group id, so a kill sent to the negated pid reaches
        // the child and everything it starts in that group.
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);
    auto args = cstrings(argv);
    // Kept in a named vector because envp only borrows its strings, which must live until the
    // spawn call returns.
    std::vector<std::string> envCopy = env ? *env : base::environ();
    auto envp = cstrings(envCopy);
    pid_t pid = 0;
    int rc = searchPath ? posix_spawnp(&pid, program.c_str(), &fa, &attr, args.data(), envp.data())
                        : posix_spawn(&pid, program.c_str(), &fa, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // posix_spawn reports failure in its return value rather than in errno.
    if (rc != 0) return fail(Error::sys("fork/exec " + program, rc));
    return pid;
}
}  // namespace

Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& argv, const SpawnOptions& opts) {
    int devnull = -1;
    if (opts.nullStdio) {
        devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (devnull < 0) return fail(Error::sys("open /dev/null", errno));
    }
    auto pid = spawnWith(program, argv, opts.env, opts.searchPath, devnull, devnull, devnull);
    // The child holds its own copies by now, so the launcher's descriptor can go.
    if (devnull >= 0) ::close(devnull);
    return pid;
}

// Retries when a signal interrupts the wait; other waitpid errors give -1. A child ended by
// SIGKILL (9) gives 128 + 9 = 137.
int wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

Result<RunResult> run(const std::string& program, const std::vector<std::string>& argv, const RunOptions& opts) {
    Pipe outPipe, errPipe;
    // Without capture both Pipe ends stay -1, so the child writes to the launcher's own streams
    // and the loop below has nothing to read.
    if (opts.capture && (!makePipe(outPipe) || !makePipe(errPipe))) return fail(Error::sys("pipe", errno));
    int devnull = opts.nullStdin ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
    auto pid =
        spawnWith(program, argv, opts.env, opts.searchPath, devnull, outPipe.fd[1], errPipe.fd[1], opts.ownGroup);
    if (devnull >= 0) ::close(devnull);
    if (!pid) return fail(pid.error());
    // The launcher must drop its write ends: while it held one, a read would never return 0 even
    // after the child exits.
    for (int* f : {&outPipe.fd[1], &errPipe.fd[1]})
        if (*f >= 0) ::close(std::exchange(*f, -1));

    RunResult result;
    auto deadline = opts.timeout ? std::optional(std::chrono::steady_clock::now() + *opts.timeout) : std::nullopt;
    std::string* sinks[2] = {&result.out, &result.err};
    int fds[2] = {outPipe.fd[0], errPipe.fd[0]};
    bool killed = false;
    for (;;) {
        // Without capture only the deadline matters; poll on nothing sleeps.
        pollfd pfds[2];
        nfds_t n = 0;
        int which[2];
        for (int k = 0; k < 2; ++k)
            if (fds[k] >= 0) {
                pfds[n] = {fds[k], POLLIN, 0};
                which[n++] = k;
            }
        // The 50 ms tick bounds how late the deadline is noticed; it is shortened to the time left
        // so the kill is not late.
        int waitMs = 50;
        if (deadline && !killed) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ::kill(opts.ownGroup ? -*pid : *pid, SIGKILL);
                killed = true;
                result.timedOut = true;
                // Something outside the killed group may still hold the
                // pipes open; what came so far is all the caller gets.
                fds[0] = fds[1] = -1;
            } else if (left.count() < waitMs) {
                waitMs = static_cast<int>(left.count());
            }
        }
        // Nothing left to read. With a live deadline the wait does not block, and poll with no
        // descriptors sleeps waitMs before the deadline is checked again; without one, or after
        // the kill, waitpid blocks until the child ends.
        if (n == 0) {
            int status;
            pid_t r = ::waitpid(*pid, &status, deadline && !killed ? WNOHANG : 0);
            if (r == *pid) {
                // Exit 3 gives status 3 and signal 0; SIGKILL gives status 137 and signal 9.
                result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
                return result;
            }
            if (r < 0 && errno != EINTR) return fail(Error::sys("wait " + program, errno));
            ::poll(nullptr, 0, waitMs);
            continue;
        }
        int rc = ::poll(pfds, n, waitMs);
        if (rc < 0 && errno != EINTR) return fail(Error::sys("poll", errno));
        for (nfds_t k = 0; k < n; ++k) {
            // A hang-up without data still reads, gets 0 and drops the stream.
            if (!(pfds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[8192];
            ssize_t got = ::read(pfds[k].fd, buf, sizeof buf);
            if (got > 0) sinks[which[k]]->append(buf, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR) {
                // End of file or a hard read error stops watching that stream; once both are
                // dropped the child is reaped.
                fds[which[k]] = -1;
            }
        }
    }
}

// execve returns only on failure, so reaching the return means errno holds the reason.
Error execReplace(const std::string& path, const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    auto args = cstrings(argv);
    auto envp = cstrings(env);
    ::execve(path.c_str(), args.data(), envp.data());
    return Error::sys("", errno);
}

}  // namespace base::proc
