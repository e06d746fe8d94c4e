/*
 * Checks progressText: megabytes to one decimal, the total shown whenever it is not negative (zero
 * included), then the rate; 12.5 MB over 2 s prints 6.2 MB/s, and zero seconds print 0.0.
 */
#include "opencode/download.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ProgressText, ShowsBytesTotalWhenKnownAndRate) {
    struct Case {
        int64_t received, total;
        double seconds;
        const char* want;
    };
    const Case cases[] = {
        {12'500'000, 48'433'468, 2.0, "12.5 MB / 48.4 MB  6.2 MB/s"},
        {12'500'000, -1, 2.0, "12.5 MB  6.2 MB/s"},
        {0, 48'433'468, 0.0, "0.0 MB / 48.4 MB  0.0 MB/s"},
        {999, 0, 0.5, "0.0 MB / 0.0 MB  0.0 MB/s"},
    };
    for (const auto& c : cases) EXPECT_EQ(opencode::progressText(c.received, c.total, c.seconds), c.want);
}

}  // namespace
