// The date-time, date and hash forms of the capture-record field checks, in
// plain C++ over UTF-8 text.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantiro::authenticity {

// Microseconds since 0001-01-01T00:00:00 UTC.
using Instant = std::int64_t;

// The date-time with a mandatory UTC offset, an optional fraction of 1 to 9
// digits (cut to microseconds) and one tolerated final line feed; nullopt
// when the form does not match or names no real date-time.
std::optional<Instant> iso_instant(std::string_view text);

// Exactly YYYY-MM-DDTHH:MM:SS followed by a sign and HH:MM (hours at most 23,
// minutes at most 59), naming a real date-time.
bool strict_captured_at_text(std::string_view text);

// 64 lowercase hexadecimal characters; `allow_final_lf` tolerates one final
// line feed.
bool hex64_text(std::string_view text, bool allow_final_lf);

// YYYY-MM-DD naming a date that exists (years 0001 to 9999).
bool real_date_text(std::string_view text);

// Days from 0001-01-01 to the given proleptic Gregorian date.
std::int64_t days_from_civil(int year, int month, int day);

}  // namespace vantiro::authenticity
