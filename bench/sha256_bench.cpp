// How fast a release package is hashed, against coreutils' sha256sum on the
// same file in the same run. Usage: sha256-bench [file] [rounds]
// Without a file, a 200 MB file of random bytes is made and removed afterwards.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/proc.hpp"
#include "measure.hpp"
#include "selfupdate/checksum.hpp"

namespace {

constexpr long long kDefaultSize = 200LL * 1000 * 1000;
// The rate of the processor's SHA instructions, which sha256sum does not use.
constexpr double kTarget = 0.6;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "sha256-bench: %s\n", what.c_str());
    std::exit(1);
}

void makeRandomFile(const std::string& path, long long size) {
    int in = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0) die("cannot make " + path);
    std::vector<char> buf(1 << 20);
    for (long long left = size; left > 0;) {
        size_t want = static_cast<size_t>(std::min<long long>(left, static_cast<long long>(buf.size())));
        ssize_t n = ::read(in, buf.data(), want);
        if (n <= 0 || ::write(out, buf.data(), static_cast<size_t>(n)) != n) die("cannot write " + path);
        left -= n;
    }
    ::close(in);
    if (::close(out) != 0) die("cannot write " + path);
}

std::string firstWord(const std::string& s) { return s.substr(0, s.find_first_of(" \n")); }

std::string capture(const std::vector<std::string>& argv) {
    base::proc::RunOptions opts;
    opts.capture = true;
    auto r = base::proc::run(argv[0], argv, opts);
    if (!r || r->status != 0) die(argv[0] + " failed");
    return r->out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--child") {
        auto digest = selfupdate::sha256File(argv[2]);
        if (!digest) die(digest.error().message());
        std::printf("%s\n", digest->c_str());
        return 0;
    }
    std::string file = argc > 1 ? argv[1] : "";
    int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    bool made = file.empty();
    if (made) {
        char tmpl[] = "/tmp/sha256-bench-XXXXXX";
        if (!::mkdtemp(tmpl)) die("mkdtemp failed");
        file = std::string(tmpl) + "/payload";
        makeRandomFile(file, kDefaultSize);
    }
    auto size = base::statPath(file);
    if (!size) die(size.error().message());

    char self[4096];
    ssize_t selfLen = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (selfLen <= 0) die("cannot find this program");
    self[selfLen] = '\0';
    // Both through the same shell, output discarded, so only the hashing differs.
    const std::vector<std::string> ours = {"/bin/sh", "-c", "exec \"$0\" --child \"$1\" > /dev/null", self, file};
    const std::vector<std::string> theirs = {"/bin/sh", "-c", "exec sha256sum \"$0\" > /dev/null", file};
    // Both agree, and both runs warm the page cache for the measured ones.
    if (firstWord(capture({"/proc/self/exe", "--child", file})) != firstWord(capture({"sha256sum", file})))
        die("the digests differ");
    bench::Run best{}, reference{};
    best = bench::measure("sha256-bench", ours, 1);
    reference = bench::measure("sha256-bench", theirs, 1);
    // Interleaved, so a busy moment of the machine falls on both sides.
    for (int i = 0; i < rounds; ++i) {
        bench::Run a = bench::measure("sha256-bench", ours, 1), b = bench::measure("sha256-bench", theirs, 1);
        best.wall = std::min(best.wall, a.wall), best.cpu = std::min(best.cpu, a.cpu);
        reference.wall = std::min(reference.wall, b.wall), reference.cpu = std::min(reference.cpu, b.cpu);
    }
    if (made) (void)base::removeAll(base::dirName(file));

    const double mb = static_cast<double>(size->st_size) / 1e6;
    std::printf("file: %.0f MB, best of %d interleaved rounds\n", mb, rounds + 1);
    std::printf("  sha256File  wall %.3f s (%.0f MB/s)  cpu %.3f s\n", best.wall, mb / best.wall, best.cpu);
    std::printf("  sha256sum   wall %.3f s (%.0f MB/s)  cpu %.3f s\n", reference.wall, mb / reference.wall,
                reference.cpu);
    const double ratio = best.wall / reference.wall;
    std::printf("ratio (wall): %.2f  (cpu: %.2f)  target: at most %.1f\n", ratio, best.cpu / reference.cpu, kTarget);
    return ratio <= kTarget ? 0 : 2;
}
