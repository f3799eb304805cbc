// The one way the system opens files. Every file is checked to be a regular
// file on the open descriptor (never by name first): inputs open without
// blocking and are read up to a bound, temporary files are created fresh so
// that nothing planted at their name can hang or redirect a write, and a
// user's output is replaced so that a failure never destroys the earlier one.
#pragma once
#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace vantiro {
namespace py = pybind11;

// Writes `data` as the whole content of the file at `path` (a str or
// path-like), as writing it in place would, but so that a failure never
// destroys the earlier file. The file written is the one that `path` names:
// through a symbolic link at `path` (relative ones read from their own
// folder) the file the link names is replaced and the link stays; a dangling
// link gets the file it names created, as open() would. Links are counted as
// the kernel counts them for open(): every link of the lookup, folders' links
// included, at most 40 (more is OSError ELOOP). An existing file there is
// first checked to be writable (opened for appending, nothing written), so
// that a read-only file or a folder standing there fails as an in-place write
// would. The bytes then go to a new sibling in that file's folder, named
// ".<16 random hex digits>.part" (short, so that any name that open() takes
// can be replaced), created with O_CREAT | O_EXCL | O_NOFOLLOW. Where it will
// replace a file, the sibling is created private (0600: only the writer may
// open it, whatever the umask or the folder's default ACL would grant) and,
// before any byte is written, gets who may open the earlier file: its owner
// and group, exactly its access ACL (none where it had none), its user.*
// extended attributes and its permission bits (rwx for owner, group and
// others), each set only where it differs. Where the owner, the group, the
// ACL or an attribute cannot be kept (a writer that may not give the file
// away or to that group), the write refuses with PermissionError (EPERM)
// naming `path` and what cannot be kept, and replaces nothing. A new file
// gets what open() gives (0666 less the umask, the folder's default ACL). The
// sibling is then flushed to disk and renamed over the file. Unlike an
// in-place write, other hard links to the earlier file keep the earlier
// content. On any failure the sibling is removed, the earlier file is left as
// it was, and the interpreter's OSError (the subclass that matches errno)
// naming `path` is raised. A FIFO, socket or device at `path` (or where its
// links lead) is refused before anything is opened or written (OSError with
// EINVAL, naming `path`). The GIL is released around the file work.
void write_file_replacing(py::handle path, std::string_view data);

// Raises the OSError (EINVAL, naming `path`) that write_file_replacing gives
// when `path` exists and is neither a regular file nor a folder (a FIFO, a
// socket, a device), so that an export can refuse its output path before it
// starts; nothing is opened. A missing path, a file or a folder passes.
void refuse_special_output(py::handle path);

// Whether the last component of a path may be a symbolic link. Key files are
// read with `refuse`: a link there is never followed.
enum class Links { follow, refuse };

// Reads at most `cap` bytes of the file at `path` (a str or path-like); a
// caller that passes its limit + 1 tells an oversized file by the length.
// The file is opened without blocking (a FIFO cannot hang the read) and must
// be a regular file on the open descriptor: a folder raises IsADirectoryError,
// a FIFO, socket or device OSError(EINVAL, "通常のファイルではないため読み込めません",
// path); with Links::refuse a link raises OSError(ELOOP). Other failures raise
// the interpreter's OSError for errno, naming `path`. The GIL is released
// around the file work.
std::string read_regular_file(py::handle path, std::size_t cap, Links links = Links::follow);

// Creates the temporary file at `path` afresh and returns a binary file
// object that owns its descriptor, for a library writer (reportlab, openpyxl,
// zipfile) or our own writes. Whatever non-directory stands at the name is
// removed first (the name itself, never what a link points to); the file is
// then made with O_CREAT | O_EXCL | O_NOFOLLOW and `mode`, so a FIFO, a device
// or a planted link can neither hang nor redirect the write. A folder at the
// name raises IsADirectoryError naming `path` before anything is written.
py::object create_fresh_file(py::handle path, int mode = 0666);

// The same for native writers, without the GIL: the descriptor, or -1 with errno set.
int create_fresh_fd(const std::string& path, int mode);

// The temporary file `part` of an export, which is moved over `final_path`
// (its volume or workbook) once complete, as a binary file object that owns
// its descriptor. It is made as create_fresh_file makes it. Where a regular
// file stands at `final_path` (the name itself: a link there is replaced,
// never followed), the part is created private (0600) and gets that file's
// owner, group, access ACL, user.* attributes and permission bits before
// anything is written, as write_file_replacing gives them. They are read
// without opening that file for reading or writing, so a file that its
// writer may neither read nor write keeps them too; only a user.* value
// needs read permission. Where one cannot be read or kept, PermissionError
// (EPERM) naming `final_path` is raised and no part is left. Where nothing, a
// link or anything else stands at `final_path`, the part gets what open()
// gives. A folder at `part` raises IsADirectoryError naming `part`.
py::object create_part_file(py::handle part, py::handle final_path);

// Raises what create_part_file would raise, by making the part and removing
// it again: an export checks its temporary files with it before it draws, so
// that a folder at a later volume's part name, or a volume whose access
// cannot be kept, fails at once instead of after the earlier volumes.
void check_part_file(py::handle part, py::handle final_path);

// Gives the finished part `part` (made by create_part_file) who may open the
// regular file at `final_path` now, just before the part is moved over it:
// the final file's owner may have changed its access while the part was
// written. Only what differs is set. Refuses as create_part_file does
// (PermissionError naming `final_path`), leaving the part private or with the
// access it had, for the export to remove. Where nothing, a link or anything
// else that is not a regular file stands at `final_path`, the part keeps
// what it has.
void refresh_part_access(py::handle part, py::handle final_path);

// Raises the OSError (PermissionError for a file its writer may not read)
// that opening the regular file at `path` for reading gives, naming `named`
// (`path` when null); nothing is read. A link at `path` is not followed, and
// a missing name, a link or anything else that is not a regular file passes.
void probe_readable(py::handle path, py::handle named = py::handle());

// Raises what write_file_replacing would raise for an existing `path` before
// it writes anything: a FIFO, socket or device (EINVAL, as
// refuse_special_output), a folder, a read-only file. The file is opened for
// appending without blocking and nothing is written; a missing path passes.
void probe_output(py::handle path);

// The file-system form of a str or path-like (os.fsencode); `holder` keeps
// the encoded bytes alive.
std::string fs_path(py::handle path, py::object& holder);

// The longest file name, in bytes, that the file system takes: NAME_MAX of
// the usual Linux and macOS file systems. Names are measured in UTF-8, the
// file-system encoding.
constexpr std::size_t kNameMax = 255;

// `head` + `tail` as one text, with the end of `head` cut (whole characters
// only) just as far as needed so that the last path component of the result,
// `derived` bytes longer (the longest name that a writer derives from its
// output, for a volume or a temporary file), fits in kNameMax bytes. A default
// output name ends in the project name and then `tail` (the extension, or a
// suffix and the extension), so the cut takes the end of the project name and
// changes nothing else; a result that fits whole is head + tail unchanged.
// The cut never reaches into the folder part of `head`. Any value that is not
// a text is joined with + as it is.
py::object fit_file_name(py::handle head, py::handle tail, std::size_t derived = 0);

// The characters of a name that are safe in a file name (letters, digits and
// ._-（）() with the ideographic and the plain space), stripped; "project" when
// nothing is left. Any iterable of one-character texts is read as a str is.
py::str safe_file_stem(py::handle name);

}  // namespace vantiro
