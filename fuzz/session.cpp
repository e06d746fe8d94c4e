// The session file, and what the session gate and the doctor do with its times.
#include "auth/session.hpp"
#include "base/time.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto s = auth::decodeSession(fuzz::text(data, size));
    if (!s) return 0;
    (void)s->Valid();
    (void)base::formatLocalMinute(s->ExpiresAt);
    return 0;
}
