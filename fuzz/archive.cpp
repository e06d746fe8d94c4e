// Archives handed to the extractor (zip, or tar when gzip-compressed).
#include <unistd.h>

#include <cstdlib>
#include <span>

#include "fuzz_check.hpp"
#include "opencode/extract.hpp"

namespace {

// Made once in LLVMFuzzerInitialize and shared by every input.
std::string dir;

void removeDir() {
    std::string dest = dir + "/opencode";
    ::unlink(dest.c_str());
    ::rmdir(dir.c_str());
}

}  // namespace

// A mkdtemp failure aborts, since no input can run without the directory.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/nuvra-fuzz-archive-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    // At exit the leftover entry goes first, because rmdir only removes an empty directory.
    std::atexit(removeDir);
    return 0;
}

// The extracted file is unlinked after each input, so every extraction starts with no file at the
// destination; the result is ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string dest = dir + "/opencode";
    (void)opencode::extractBinaryFrom(std::span(data, size), dest);
    ::unlink(dest.c_str());
    return 0;
}
