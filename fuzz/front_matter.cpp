// The front matter of a personal agent file.
#include "embedded/adoption.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string name = embedded::frontMatterName(fuzz::text(data, size));
    if (name.empty()) return 0;
    // One line's value, its quotes trimmed last (so blanks inside them stay).
    FUZZ_CHECK(name.find('\n') == std::string::npos);
    for (char edge : {name.front(), name.back()}) FUZZ_CHECK(edge != '"' && edge != '\'');
    return 0;
}
