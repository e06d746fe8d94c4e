/* The floor a launcher written in C would set: a dynamically linked program
   (PIE, libc only) that checks the session file and execs the installed
   engine, with no other work. The warm-launch benchmark measures the real
   launcher against it. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    (void)argc;
    const char* home = getenv("HOME");
    if (!home || !*home) return 1;
    char path[PATH_MAX];
    struct stat st;
    if (snprintf(path, sizeof path, "%s/.config/nuvra-agent/session.json", home) >= (int)sizeof path) return 1;
    if (stat(path, &st) != 0) return 1;
    if (snprintf(path, sizeof path, "%s/.local/share/nuvra-agent/opencode/%s/opencode", home,
                 NUVRA_BENCH_ENGINE_VERSION) >= (int)sizeof path)
        return 1;
    argv[0] = path;
    execve(path, argv, environ);
    perror("execve");
    return 1;
}
