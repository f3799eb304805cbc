// Local time with its UTC offset, formatted as the interpreter's isoformat
// with timespec="seconds" does it.
#include "local_time.h"

#include <cstdlib>
#include <ctime>

namespace vantiro::authenticity {

namespace {

// `value` as exactly `width` decimal digits (zeros in front), after `at`.
char* digits(char* at, long value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + width;
}

}  // namespace

bool local_now_iso(std::string& out) {
#if defined(_WIN32)
    (void)out;
    return false;
#else
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    struct tm local;
    if (localtime_r(&now.tv_sec, &local) == nullptr) return false;
    long year = local.tm_year + 1900L;
    // Four digits, as the interpreter's datetime has them; any other year
    // is left to the interpreter, which words its own error.
    if (year < 1 || year > 9999) return false;
    long offset = local.tm_gmtoff;
    long magnitude = std::labs(offset);
    if (magnitude >= 24 * 3600) return false;   // no offset the interpreter accepts
    // An offset with seconds is rewritten by the interpreter's path into a
    // whole-minute one (rare enough not to be done here).
    if (magnitude % 60 != 0) return false;
    // Written by hand: this runs once per ledger event, and a formatted
    // print costs more than the rest of the stamp together.
    char buf[32];
    char* p = digits(buf, year, 4);
    *p++ = '-';
    p = digits(p, local.tm_mon + 1, 2);
    *p++ = '-';
    p = digits(p, local.tm_mday, 2);
    *p++ = 'T';
    p = digits(p, local.tm_hour, 2);
    *p++ = ':';
    p = digits(p, local.tm_min, 2);
    *p++ = ':';
    p = digits(p, local.tm_sec, 2);
    *p++ = offset < 0 ? '-' : '+';
    p = digits(p, magnitude / 3600, 2);
    *p++ = ':';
    p = digits(p, magnitude / 60 % 60, 2);
    out.assign(buf, static_cast<std::size_t>(p - buf));
    return true;
#endif
}

}  // namespace vantiro::authenticity
