// How fast and how lean the engine extraction is, measured against Info-ZIP's
// unzip on the same archive in the same run, so the figures do not depend on
// the machine. Usage: extract-bench [archive] [rounds]
#include <fcntl.h>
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
#include "base/proc.hpp"
#include "measure.hpp"
#include "opencode/archive_lib.hpp"
#include "opencode/bundled/bundled.hpp"
#include "opencode/extract.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Marked noreturn, so a caller such as fileSize can call it on a failure path and then use the
// result unconditionally; it prints with the benchmark's prefix and exits with status 1.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "extract-bench: %s\n", what.c_str());
    std::exit(1);
}

using bench::Run;

// Passes the tag "extract-bench" so a failing child names this benchmark; returns the fastest wall
// and CPU times and the largest peak over `rounds` runs.
Run measure(const std::vector<std::string>& argv, int rounds) { return bench::measure("extract-bench", argv, rounds); }

// Runs this same binary again, so the child goes through main's "--child" branch with the mode as
// argv[1].
std::vector<std::string> self(std::vector<std::string> args) {
    args.insert(args.begin(), "/proc/self/exe");
    return args;
}

// The words after the script become the shell's $0, $1, $2; for example shell(s, {archive, dir,
// small}) gives $0=archive, $1=dir, $2=small.
std::vector<std::string> shell(const std::string& script, std::vector<std::string> args) {
    args.insert(args.begin(), {"/bin/sh", "-c", script});
    return args;
}

// Exits on a failed stat instead of returning a sentinel size.
long long fileSize(const std::string& path) {
    auto st = base::statPath(path);
    if (!st) die(st.error().message());
    return st->st_size;
}

// The measured process.
int child(int argc, char** argv) {
    // Returns 0 on success, 1 when the step fails, and 2 for an unknown mode or a wrong argument
    // count; measure treats any nonzero status as fatal.
    std::string mode = argv[1];
    // Only loads the library, giving the baseline for peak memory with nothing read.
    if (mode == "--child-load") return opencode::archiveLib() ? 0 : 1;
    if (mode == "--child-extract" && argc == 4) return opencode::extractBinary(argv[2], argv[3]) ? 0 : 1;
    // Extracts from the bytes carried inside the binary, with no archive file on disk.
    if (mode == "--child-carried-memory" && argc == 3) return opencode::extractBinaryFrom(bundled::Archive(), argv[2]) ? 0 : 1;
    // Writes the carried bytes to argv[3], extracts from that file into argv[2], then removes it
    // whether or not extraction succeeded, so each round writes it anew.
    if (mode == "--child-carried-file" && argc == 4) {
        auto carried = bundled::Archive();
        std::string_view bytes(reinterpret_cast<const char*>(carried.data()), carried.size());
        if (!base::writeFile(argv[3], bytes, 0600)) return 1;
        bool ok = opencode::extractBinary(argv[3], argv[2]).has_value();
        (void)base::removeFile(argv[3]);
        return ok ? 0 : 1;
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before any other argument, so the measured children re-enter here and skip setup.
    if (argc > 1 && std::string(argv[1]).starts_with("--child")) return child(argc, argv);

    std::string archive = argc > 1 ? argv[1] : NUVRA_BENCH_ARCHIVE;
    // At least one round: with zero, measure would return its 1e9-second defaults.
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    char tmpl[] = "/tmp/extract-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) die("mkdtemp failed");
    std::string dir = tmpl;
    std::string out = dir + "/opencode";

    // A much smaller archive made from the engine's first megabytes, to show
    // that the peak does not grow with the archive.
    std::string small = dir + "/small.zip";
    (void)base::mkdirAll(dir + "/small", 0755);
    // Takes the first 8000000 bytes of the entry "opencode" and zips them as small.zip; only its
    // success matters, so the timing is dropped.
    auto made = measure(shell("unzip -p \"$0\" opencode | head -c 8000000 > \"$1/opencode\" && cd \"$1\" && zip -q \"$2\" opencode",
                              {archive, dir + "/small", small}), 1);
    (void)made;

    // Timing discarded; only its effect on the cache is wanted.
    measure(self({"--child-extract", archive, out}), 1);  // warms the page cache for both sides
    Run ours = measure(self({"--child-extract", archive, out}), rounds);
    // The "exec" replaces the shell, so the pid that wait4 reports usage for is unzip itself.
    Run unzip = measure(shell("exec unzip -p \"$0\" opencode > /dev/null", {archive}), rounds);
    Run load = measure(self({"--child-load"}), 1);
    Run smallRun = measure(self({"--child-extract", small, dir + "/small.out"}), 1);
    // The two ways to install from the carried bytes.
    Run fromMemory = measure(self({"--child-carried-memory", out}), rounds);
    Run viaFile = measure(self({"--child-carried-file", out, dir + "/carried.zip"}), rounds);

    // The entry size is read from `out`, which the last extraction left in place.
    std::printf("archive      %s: %lld bytes, entry %lld bytes (best of %d runs)\n", archive.c_str(),
                fileSize(archive), fileSize(out), rounds);
    std::printf("time         extractBinary %.3f s wall, %.3f s CPU; unzip -p %.3f s wall, %.3f s CPU\n", ours.wall,
                ours.cpu, unzip.wall, unzip.cpu);
    // A ratio below 1 means extractBinary was faster than unzip on this archive.
    std::printf("ratio        %.2f of unzip's wall time, %.2f of its CPU time\n", ours.wall / unzip.wall,
                ours.cpu / unzip.cpu);
    std::printf("carried      from memory %.3f s wall, %.3f s CPU; through a temporary file %.3f s wall, %.3f s CPU\n",
                fromMemory.wall, fromMemory.cpu, viaFile.wall, viaFile.cpu);
    std::printf("peak memory  libarchive loaded, nothing read: %ld KiB; extracting this archive: %ld KiB; "
                "a %lld-byte archive: %ld KiB; from memory: %ld KiB\n",
                load.peakKiB, ours.peakKiB, fileSize(small), smallRun.peakKiB, fromMemory.peakKiB);

    (void)base::removeAll(dir);
    // Reached only if every child succeeded; any failure has already exited with 1.
    return 0;
}
