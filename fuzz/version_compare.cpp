// Version texts and their comparison (the input's two NUL-separated texts).
#include "fuzz_check.hpp"
#include "selfupdate/release.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto texts = fuzz::fields(data, size);
    const std::string& a = texts[0];
    // With a single text, b is a, so the checks then compare a text with itself.
    const std::string& b = texts.size() > 1 ? texts[1] : texts[0];
    auto pa = selfupdate::parseVersion(a);
    auto pb = selfupdate::parseVersion(b);
    for (const auto& p : {pa, pb})
        if (p) {
            // A parsed version has at least one component, and none is negative.
            FUZZ_CHECK(!p->empty());
            for (int64_t c : *p) FUZZ_CHECK(c >= 0);
        }
    bool newer = selfupdate::IsNewer(a, b), older = selfupdate::IsNewer(b, a);
    FUZZ_CHECK(!(newer && older));
    FUZZ_CHECK(!selfupdate::IsNewer(a, a));
    // IsNewer is never true both ways or for a text against itself, is false when b does not
    // parse, and is true when only b parses.
    if (!pb) FUZZ_CHECK(!newer);
    if (!pa && pb) FUZZ_CHECK(newer);
    return 0;
}
