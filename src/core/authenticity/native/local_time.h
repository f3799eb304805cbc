// The current local time as ISO-8601 text to the second with its UTC offset,
// in plain C++ (POSIX systems: the C library's local zone, as the
// interpreter's datetime.now().astimezone() takes it).
#pragma once
#include <string>

namespace vantiro::authenticity {

// "YYYY-MM-DDTHH:MM:SS+HH:MM". False where the platform gives no offset
// (Windows) or the offset has seconds; the caller then asks the interpreter.
bool local_now_iso(std::string& out);

}  // namespace vantiro::authenticity
