// Command-line options (the input's NUL-separated pieces are the arguments).
#include "base/options.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto args = fuzz::fields(data, size);
    base::OptionSet set("fuzz");
    // One text option and one flag, so the parser sees both kinds of option.
    std::string* key = set.text("key", "", "a text option");
    bool* check = set.flag("check", false, "a boolean option");
    std::string diag;
    auto outcome = set.parse(args, diag);
    // The outcome is Ok exactly when no diagnostic was written.
    FUZZ_CHECK((outcome == base::OptionSet::Outcome::Ok) == diag.empty());
    // After a successful parse the leftover arguments never outnumber the inputs.
    if (outcome == base::OptionSet::Outcome::Ok) FUZZ_CHECK(set.rest().size() <= args.size());
    (void)key;
    (void)check;
    return 0;
}
