// Local time with its UTC offset, formatted as the interpreter's isoformat
// with timespec="seconds" does it.
#include "local_time.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vantiro::authenticity {

bool local_now_iso(std::string& out) {
#if defined(_WIN32)
    (void)out;
    return false;
#else
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    struct tm local;
    if (localtime_r(&now.tv_sec, &local) == nullptr) return false;
    long offset = local.tm_gmtoff;
    char sign = offset < 0 ? '-' : '+';
    long magnitude = std::labs(offset);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, sign,
                          magnitude / 3600, (magnitude / 60) % 60);
    if (n <= 0 || n >= static_cast<int>(sizeof buf)) return false;
    out.assign(buf, static_cast<std::size_t>(n));
    if (magnitude % 60 != 0) {
        std::snprintf(buf, sizeof buf, ":%02ld", magnitude % 60);
        out += buf;
    }
    return true;
#endif
}

}  // namespace vantiro::authenticity
