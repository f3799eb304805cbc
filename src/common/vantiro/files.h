// Writing a user's output file so that a failure never destroys the earlier one.
#pragma once
#include <pybind11/pybind11.h>

#include <string_view>

namespace vantiro {
namespace py = pybind11;

// Writes `data` as the whole content of the file at `path` (a str or
// path-like). An existing file at `path` is first checked to be writable
// (opened for appending, nothing written), so that a read-only file or a
// folder standing there fails as an in-place write would; the bytes then go
// to a sibling temporary file, which is flushed to disk and renamed over
// `path`. On any failure the temporary file is removed, the earlier file is
// left as it was, and the interpreter's OSError (the subclass that matches
// errno) naming `path` is raised. A FIFO, socket or device at `path` is
// refused before anything is opened or written (OSError with EINVAL, naming
// `path`). The GIL is released around the file work.
void write_file_replacing(py::handle path, std::string_view data);

// Raises the OSError (EINVAL, naming `path`) that write_file_replacing gives
// when `path` exists and is neither a regular file nor a folder (a FIFO, a
// socket, a device), so that an export can refuse its output path before it
// starts; nothing is opened. A missing path, a file or a folder passes.
void refuse_special_output(py::handle path);

// The characters of a name that are safe in a file name (letters, digits and
// ._-（）() with the ideographic and the plain space), stripped; "project" when
// nothing is left. Any iterable of one-character texts is read as a str is.
py::str safe_file_stem(py::handle name);

}  // namespace vantiro
