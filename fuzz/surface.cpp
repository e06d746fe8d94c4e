// The surface preference file.
#include "cli/surface.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string value = cli::parseSurface(fuzz::text(data, size));
    // Whatever the input, parseSurface gives only an empty text, "gui" or "tui".
    FUZZ_CHECK(value.empty() || value == "gui" || value == "tui");
    return 0;
}
