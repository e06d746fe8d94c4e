/*
 * Checks RFC 3339 formatting and parsing in base's time helpers, and the local-minute format under
 * a chosen time zone.
 */
#include <gtest/gtest.h>

#include "base/time.hpp"

using namespace std::chrono;

TEST(Time, FormatsDropTrailingZerosOfTheFraction) {
    base::Time t = sys_days{2026y / 12 / 15} + 4h + 44min + 52s;
    // Whole seconds print with no fraction. 120ms prints as .12, and 1ns needs all nine digits.
    EXPECT_EQ(base::formatRFC3339Nano(t), "2026-12-15T04:44:52Z");
    EXPECT_EQ(base::formatRFC3339Nano(t + 120ms), "2026-12-15T04:44:52.12Z");
    EXPECT_EQ(base::formatRFC3339Nano(t + 1ns), "2026-12-15T04:44:52.000000001Z");
    // formatRFC3339 drops the fraction rather than rounding it, so 999ms still shows the same
    // second.
    EXPECT_EQ(base::formatRFC3339(t + 999ms), "2026-12-15T04:44:52Z");
}

TEST(Time, ParsesAnyRfc3339FormAndRejectsOthers) {
    base::Time t = sys_days{2026y / 12 / 15} + 4h + 44min + 52s;
    EXPECT_EQ(base::parseRFC3339("2026-12-15T04:44:52Z"), t);
    EXPECT_EQ(base::parseRFC3339("2026-12-15T06:44:52.5+02:00"), t + 500ms);
    EXPECT_EQ(base::parseRFC3339("2026-12-15T00:44:52-04:00"), t);
    EXPECT_EQ(base::parseRFC3339("0001-01-01T00:00:00Z"), base::Time::min());
    // Rejected: no time part, a space instead of T, month 13, no zone offset, a dot with no
    // digits, free text, and a day past the end of its month.
    for (const char* bad : {"", "2026-12-15", "2026-12-15 04:44:52Z", "2026-13-15T04:44:52Z", "2026-12-15T04:44:52",
                            "2026-12-15T04:44:52.Z", "yesterday", "2026-02-30T00:00:00Z"})
        EXPECT_FALSE(base::parseRFC3339(bad)) << bad;
}

TEST(Time, LocalMinuteUsesTheLocalZone) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    base::Time t = sys_days{2026y / 12 / 15} + 23h + 5min + 59s;
    // 23:05:59 UTC is an hour later in that zone in winter, which crosses into the next day. The
    // seconds are dropped, not rounded.
    EXPECT_EQ(base::formatLocalMinute(t), "2026-12-16 00:05");
    // TZ is removed and re-read so later tests see the default zone again.
    unsetenv("TZ");
    tzset();
}
