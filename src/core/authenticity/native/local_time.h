// The current local time as ISO-8601 text to the second with its UTC offset,
// in plain C++ (POSIX systems: the C library's local zone, as the
// interpreter's datetime.now().astimezone() takes it).
#pragma once
#include <string>

namespace vantiro::authenticity {

// "YYYY-MM-DDTHH:MM:SS+HH:MM" (":SS" added to the offset when it has
// seconds). False where the platform gives no offset (Windows); the caller
// then asks the interpreter.
bool local_now_iso(std::string& out);

}  // namespace vantiro::authenticity
