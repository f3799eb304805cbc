// Field forms in plain C++. Only ASCII digits count: the interpreter's
// date-time reader accepts no others.
#include "iso_time.h"

namespace vantiro::authenticity {
namespace {

bool digits(std::string_view t, std::size_t at, std::size_t n, int& value) {
    if (at + n > t.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        char c = t[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

// The month is tested before the day because `days_in_month` indexes its table with m - 1.
bool valid_date(int y, int m, int d) { return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m); }

// "YYYY-MM-DD" at the start of t.
bool read_date(std::string_view t, int& y, int& m, int& d) {
    return t.size() >= 10 && digits(t, 0, 4, y) && t[4] == '-' && digits(t, 5, 2, m) && t[7] == '-' &&
           digits(t, 8, 2, d);
}

// "HH:MM:SS" at `at`.
bool read_time(std::string_view t, std::size_t at, int& h, int& mi, int& s) {
    return digits(t, at, 2, h) && at + 2 < t.size() && t[at + 2] == ':' && digits(t, at + 3, 2, mi) &&
           at + 5 < t.size() && t[at + 5] == ':' && digits(t, at + 6, 2, s);
}

// The offset is subtracted to reach UTC: 01:00 at +02:00 becomes 23:00 of the day before. The
// result can be negative, as for 0001-01-01T00:00:00+01:00, and year 9999 stays near 3.2e17, well
// within 64 bits.
Instant instant_of(int y, int mo, int d, int h, int mi, int s, int micro, int offset_seconds) {
    std::int64_t seconds = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - offset_seconds;
    return seconds * 1000000 + micro;
}

}  // namespace

// Years are counted from March, so a leap day falls at the end of its year and needs no special
// case. For 0001-01-01, y becomes 0, doy and doe are 306, and 306 - 719468 + 719162 gives 0.
std::int64_t days_from_civil(int y, int m, int d) {
    // Howard Hinnant's algorithm, shifted so that 0001-01-01 is day 0.
    y -= m <= 2;
    // Rounds down for negative years too, which keeps `yoe` within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t from_1970 = era * 146097 + static_cast<std::int64_t>(doe) - 719468;
    return from_1970 + 719162;   // days from 0001-01-01 to 1970-01-01
}

std::optional<Instant> iso_instant(std::string_view t) {
    // One final line feed is tolerated (the pattern's end anchor).
    if (!t.empty() && t.back() == '\n') t.remove_suffix(1);
    int y, mo, d, h, mi, s;
    // The length test comes before t[10] is read, and the numbers are used only once every read
    // has succeeded.
    if (!read_date(t, y, mo, d) || t.size() < 19 || t[10] != 'T' || !read_time(t, 11, h, mi, s)) return std::nullopt;
    std::size_t at = 19;
    int micro = 0;
    if (at < t.size() && t[at] == '.') {
        std::size_t n = 0;
        while (at + 1 + n < t.size() && t[at + 1 + n] >= '0' && t[at + 1 + n] <= '9') ++n;
        if (n < 1 || n > 9) return std::nullopt;
        // Always takes six places, filling with zeros or cutting without rounding: .5 gives 500000
        // and .1234567 gives 123456.
        for (std::size_t i = 0; i < 6; ++i) micro = micro * 10 + (i < n ? t[at + 1 + i] - '0' : 0);
        at += 1 + n;
    }
    int offset = 0;
    if (at < t.size() && t[at] == 'Z') {
        at += 1;
    } else {
        if (at >= t.size() || (t[at] != '+' && t[at] != '-')) return std::nullopt;
        int oh, om;
        if (!digits(t, at + 1, 2, oh) || at + 3 >= t.size() || t[at + 3] != ':' || !digits(t, at + 4, 2, om))
            return std::nullopt;
        offset = oh * 3600 + om * 60;
        // Only the total is limited here: +22:99 passes as 85140 seconds, while +23:60 reaches
        // 86400 and is refused.
        if (offset >= 86400) return std::nullopt;   // a fixed offset is under a day either way
        if (t[at] == '-') offset = -offset;
        at += 6;
    }
    if (at != t.size()) return std::nullopt;
    // The values are checked after the form. A leap second written as 60 is refused, and so is
    // hour 24.
    if (!valid_date(y, mo, d) || h > 23 || mi > 59 || s > 59) return std::nullopt;
    return instant_of(y, mo, d, h, mi, s, micro, offset);
}

bool strict_captured_at_text(std::string_view t) {
    // The exact length makes the fixed positions below readable, and a sign at 19 rules out a
    // fraction and Z.
    if (t.size() != 25 || (t[19] != '+' && t[19] != '-')) return false;
    int oh, om;
    // Demanding digits up to position 24 also shuts out the final line feed that `iso_instant`
    // would tolerate.
    if (!digits(t, 20, 2, oh) || t[22] != ':' || !digits(t, 23, 2, om)) return false;
    if (oh > 23 || om > 59) return false;
    return iso_instant(t).has_value();
}

bool hex64_text(std::string_view t, bool allow_final_lf) {
    // Only a 65th character may be the line feed; as the 64th it fails the loop below.
    if (allow_final_lf && t.size() == 65 && t.back() == '\n') t.remove_suffix(1);
    if (t.size() != 64) return false;
    for (char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool real_date_text(std::string_view t) {
    int y, m, d;
    // `read_date` looks only at the start of the text, so the exact length is what refuses
    // anything after the day.
    return t.size() == 10 && read_date(t, y, m, d) && valid_date(y, m, d);
}

}  // namespace vantiro::authenticity
