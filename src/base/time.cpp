/*
 * Converts between Time and RFC 3339 text. formatWith splits an instant into a civil date and a
 * time of day with the chrono calendar types. parseRFC3339 checks the fixed layout byte by byte
 * through digits, reads an optional fraction and the zone, then builds seconds since the epoch
 * with the offset applied, clamping values the nanosecond clock cannot hold. formatLocalMinute
 * uses localtime_r for the local zone.
 */
#include "base/time.hpp"

#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace base {

using namespace std::chrono;

namespace {
std::string formatWith(Time t, bool fraction) {
    // Flooring to days keeps instants before the epoch on the right day: one nanosecond before it
    // gives 1969-12-31 and 23:59:59.999999999.
    auto day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss<nanoseconds> hms{t - day};
    std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                  hms.hours().count(), hms.minutes().count(), hms.seconds().count());
    if (fraction && hms.subseconds().count() != 0) {
        // Nine digits, then trailing zeros dropped: 500000000 ns becomes ".5".
        std::string frac = fmt::format("{:09d}", hms.subseconds().count());
        while (frac.back() == '0') frac.pop_back();
        out += "." + frac;
    }
    return out + "Z";
}

// Exactly n decimal digits at pos; false when the text is too short or a byte is not a digit.
bool digits(std::string_view s, size_t pos, size_t n, int& value) {
    if (pos + n > s.size()) return false;
    value = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}
}  // namespace

std::string formatRFC3339Nano(Time t) { return formatWith(t, true); }
std::string formatRFC3339(Time t) { return formatWith(t, false); }

std::optional<Time> parseRFC3339(std::string_view s) {
    int y, mo, d, h, mi, sec;
    // Checks the fixed positions of "YYYY-MM-DDTHH:MM:SS"; the size test leaves room for at least
    // a one-byte zone after the seconds.
    if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
        s[16] != ':' || !digits(s, 17, 2, sec))
        return std::nullopt;
    size_t pos = 19;
    int64_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        size_t start = ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
        size_t n = pos - start;
        if (n == 0 || n > 9) return std::nullopt;
        // Pads the fraction to nine digits: ".25" gives 250000000 ns.
        for (size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < n ? s[start + i] - '0' : 0);
    }
    int offsetMinutes = 0;
    // The zone must end the text exactly: "Z" as the last byte, or "+HH:MM" / "-HH:MM" as the last
    // six.
    if (pos == s.size() - 1 && s[pos] == 'Z') {
    } else if (pos + 6 == s.size() && (s[pos] == '+' || s[pos] == '-') && s[pos + 3] == ':') {
        int oh, om;
        if (!digits(s, pos + 1, 2, oh) || !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
        // Positive offsets are subtracted below: "12:00:00+02:00" gives 10:00:00 UTC.
        offsetMinutes = (s[pos] == '-' ? -1 : 1) * (oh * 60 + om);
    } else {
        return std::nullopt;
    }
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // A seconds field of 60 passes and carries into the next minute through the sum below.
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    // Whole seconds since the epoch fit easily in 64 bits; only the nanosecond
    // clock's range (years 1678 to 2262) needs clamping.
    int64_t secs = static_cast<int64_t>(sys_days{ymd}.time_since_epoch().count()) * 86400 + h * 3600 + mi * 60 + sec -
                   offsetMinutes * 60;
    // Leaves room for multiplying by 10^9 and adding up to 999999999 ns without exceeding the
    // 64-bit range.
    constexpr int64_t maxSecs = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
    if (secs > maxSecs) return Time::max();
    if (secs < -maxSecs) return Time::min();
    return Time{nanoseconds{secs * 1'000'000'000 + nanos}};
}

std::string formatLocalMinute(Time t) {
    std::time_t secs = static_cast<std::time_t>(floor<seconds>(t).time_since_epoch().count());
    std::tm tm{};
    localtime_r(&secs, &tm);
    return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min);
}

}  // namespace base
