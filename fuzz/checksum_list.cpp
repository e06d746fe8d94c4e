// The SHA256SUMS list (the input's first NUL-separated piece is the file
// name looked up, the rest the list).
#include "fuzz_check.hpp"
#include "selfupdate/checksum.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input = fuzz::text(data, size);
    size_t nul = input.find('\0');
    std::string_view name = input.substr(0, nul);
    std::string_view list = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    std::string digest = selfupdate::sha256For(list, name);
    // One field of a line, lowercased.
    for (char c : digest) FUZZ_CHECK(!(c >= 'A' && c <= 'Z') && c != ' ' && c != '\t' && c != '\n');
    if (!digest.empty()) FUZZ_CHECK(list.find(name) != std::string_view::npos);
    return 0;
}
