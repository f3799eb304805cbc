#include "vantiro/files.h"

#include "vantiro/errors.h"
#include "vantiro/interpreter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vantiro {
namespace {

// errno of the failed step, 0 on success. Runs without the GIL.
int write_all(int fd, std::string_view data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return ::fsync(fd) == 0 ? 0 : errno;
}

#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif

// Not an errno: the path names something other than a regular file or a
// folder (a FIFO, a socket, a device), which is never opened for writing: a
// FIFO would block until a reader came, and a device would take the bytes.
constexpr int kNotRegular = -1;

int special_file(const std::string& target) {
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) return 0;
    return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) ? 0 : kNotRegular;
}

// Who may open a file: what a replacing write carries over to the new file.
struct Access {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;                 // the permission bits, rwx for owner, group and others
    std::optional<std::string> acl;  // the access ACL in the kernel's xattr form, if it has one
    std::vector<std::pair<std::string, std::string>> user_attrs;   // user.* extended attributes, by name
};

constexpr const char* kAclName = "system.posix_acl_access";

bool unsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS; }

// The path through which the kernel reaches the file of descriptor `fd`.
std::string fd_link(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The file whose access is read or given: a descriptor opened for reading or
// writing, or one opened with O_PATH, which needs no permission on the file
// (so a file of mode 0000 is reached too) and whose calls that O_PATH does not
// serve go through its /proc/self/fd link, which leads to that very file
// whatever its name has become meanwhile.
class Node {
public:
    explicit Node(int fd, bool path_only = false)
        : fd_(fd), link_(path_only ? fd_link(fd) : std::string()) {}

    int stat(struct stat& st) const { return ::fstat(fd_, &st); }
    ssize_t get(const char* name, char* buf, std::size_t size) const {
        return link_.empty() ? ::fgetxattr(fd_, name, buf, size) : ::getxattr(link_.c_str(), name, buf, size);
    }
    ssize_t list(char* buf, std::size_t size) const {
        return link_.empty() ? ::flistxattr(fd_, buf, size) : ::listxattr(link_.c_str(), buf, size);
    }
    int set(const std::string& name, const std::string& value) const {
        return link_.empty() ? ::fsetxattr(fd_, name.c_str(), value.data(), value.size(), 0)
                             : ::setxattr(link_.c_str(), name.c_str(), value.data(), value.size(), 0);
    }
    int remove(const std::string& name) const {
        return link_.empty() ? ::fremovexattr(fd_, name.c_str()) : ::removexattr(link_.c_str(), name.c_str());
    }
    int chown(uid_t uid, gid_t gid) const {
        return link_.empty() ? ::fchown(fd_, uid, gid) : ::chown(link_.c_str(), uid, gid);
    }
    int chmod(mode_t mode) const { return link_.empty() ? ::fchmod(fd_, mode) : ::chmod(link_.c_str(), mode); }

private:
    int fd_;
    std::string link_;
};

// Reads a value whose size `call(nullptr, 0)` reports (the xattr calls) into
// `out`, again while it grows between the two calls. 0 or errno.
template <class Call>
int read_sized(std::string& out, Call call) {
    for (;;) {
        ssize_t n = call(nullptr, 0);
        if (n < 0) return errno;
        out.resize(static_cast<std::size_t>(n));
        n = n == 0 ? 0 : call(out.data(), out.size());
        if (n >= 0) {
            out.resize(static_cast<std::size_t>(n));
            return 0;
        }
        if (errno != ERANGE) return errno;
    }
}

// One extended attribute of the file: 0 (found), ENODATA, or errno.
int get_attr(const Node& node, const char* name, std::string& value) {
    int err = read_sized(value, [&](char* buf, std::size_t size) { return node.get(name, buf, size); });
    return unsupported(err) ? ENODATA : err;
}

// The access ACL of the file, if it has one. 0 or errno.
int get_acl(const Node& node, std::optional<std::string>& acl) {
    std::string value;
    int err = get_attr(node, kAclName, value);
    if (err == ENODATA) acl.reset();
    if (err == 0) acl = std::move(value);
    return err == ENODATA ? 0 : err;
}

// The names of the file's user.* extended attributes, sorted; none where the
// file system keeps none. Listing needs no permission on the file.
int list_user_attrs(const Node& node, std::vector<std::string>& names) {
    std::string buffer;
    int err = read_sized(buffer, [&](char* buf, std::size_t size) { return node.list(buf, size); });
    if (err != 0) return unsupported(err) ? 0 : err;
    for (std::size_t at = 0; at < buffer.size();) {
        std::size_t end = buffer.find('\0', at);
        if (end == std::string::npos) end = buffer.size();
        if (buffer.compare(at, 5, "user.") == 0) names.emplace_back(buffer, at, end - at);
        at = end + 1;
    }
    std::sort(names.begin(), names.end());
    return 0;
}

// Not errnos: a replacing write that cannot give the new file the earlier
// file's owner, group, access ACL or user.* attributes refuses (the new
// file must never be open to others, or closed to those who could open it).
constexpr int kKeepOwner = -3;
constexpr int kKeepGroup = -4;
constexpr int kKeepAcl = -5;
constexpr int kKeepAttrs = -6;

// Owner, group and mode from `st`, the ACL and the user.* attributes from the
// file. Only the values of user.* attributes need permission (to read the
// file); one that cannot be read cannot be kept.
int read_access(const Node& node, const struct stat& st, Access& access) {
    access.uid = st.st_uid;
    access.gid = st.st_gid;
    access.mode = st.st_mode & 0777;
    access.user_attrs.clear();
    if (get_acl(node, access.acl) != 0) return kKeepAcl;
    std::vector<std::string> names;
    if (list_user_attrs(node, names) != 0) return kKeepAttrs;
    for (const std::string& name : names) {
        std::string value;
        int err = get_attr(node, name.c_str(), value);
        if (err == ENODATA) continue;   // removed since the listing
        if (err != 0) return kKeepAttrs;
        access.user_attrs.emplace_back(name, std::move(value));
    }
    return 0;
}

// Gives the file exactly `want`, setting only what differs (where the file
// system fixes owner and mode per mount, nothing differs and nothing is
// called). Owner and group first: a writer that cannot keep them stops
// before anything else. Where the ACL or the user.* attributes differ (or
// cannot be read), the file is first made private and writable by its owner
// alone (0600), so that nobody else may open it meanwhile and its owner may
// change its attributes; then the user.* attributes become exactly those
// wanted, then the ACL (a fresh file's ACL inherited from its folder's
// default ACL is removed where the earlier file had none); the permission
// bits come last, since setting an ACL sets them too. Serves a fresh
// temporary file and, again, a finished part whose final file changed.
// 0, errno or a kKeep* code.
int keep_access(const Node& node, const Access& want) {
    struct stat st;
    if (node.stat(st) != 0) return errno;
    if (st.st_uid != want.uid && node.chown(want.uid, static_cast<gid_t>(-1)) != 0)
        return errno == EPERM || errno == EACCES ? kKeepOwner : errno;
    if (st.st_gid != want.gid && node.chown(static_cast<uid_t>(-1), want.gid) != 0)
        return errno == EPERM || errno == EACCES ? kKeepGroup : errno;
    if (node.stat(st) != 0) return errno;
    Access have;
    if (read_access(node, st, have) != 0 || have.acl != want.acl || have.user_attrs != want.user_attrs) {
        if ((st.st_mode & 07777) != 0600 && node.chmod(0600) != 0) return errno;
        std::vector<std::string> names;
        if (list_user_attrs(node, names) != 0) return kKeepAttrs;
        for (const std::string& name : names) {
            bool wanted = std::any_of(want.user_attrs.begin(), want.user_attrs.end(),
                                      [&](const auto& attr) { return attr.first == name; });
            if (!wanted && node.remove(name) != 0 && errno != ENODATA) return kKeepAttrs;
        }
        for (const auto& [name, value] : want.user_attrs)
            if (node.set(name, value) != 0) return kKeepAttrs;
        std::optional<std::string> acl;
        if (get_acl(node, acl) != 0) return kKeepAcl;
        if (acl != want.acl) {
            int set = want.acl ? node.set(kAclName, *want.acl) : node.remove(kAclName);
            if (set != 0) return kKeepAcl;
        }
        if (node.stat(st) != 0) return errno;
    }
    if ((st.st_mode & 0777) != want.mode && node.chmod(want.mode) != 0) return errno;
    return 0;
}

// 0 when `target` is missing or a regular file that opens for writing, with
// who may open it in `*access` (left empty when it is missing); else errno,
// kNotRegular or a kKeep* code. `target` is opened as open() opens it, links
// followed, so that the kernel counts the links of the whole lookup (folders'
// links included) and refuses past 40 just as an in-place write would.
int probe_writable(const std::string& target, std::optional<Access>* access = nullptr) {
    if (int err = special_file(target)) return err;
    // Non-blocking, so that a FIFO put there since the check cannot hang us.
    int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return 0;
        return errno == ENXIO ? kNotRegular : errno;
    }
    struct stat st;
    int err = ::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : kNotRegular);
    if (err == 0 && access != nullptr) err = read_access(Node(fd), st, access->emplace());
    ::close(fd);
    return err;
}

// Runs `work(fd, st)` on what stands at `path`, opened with O_PATH and
// never followed (a link there is opened itself): reached without any
// permission on it and without blocking. `st` is its fstat. work's result,
// or errno (ENOENT where nothing stands there).
template <class Work>
int with_path_only(const std::string& path, Work work) {
    int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st;
    int err = ::fstat(fd, &st) != 0 ? errno : work(fd, st);
    ::close(fd);
    return err;
}

// Who may open the regular file that an export's temporary file will be
// moved over. The name itself is looked at, never followed: a link there is
// replaced, and a missing name, a link or anything else that is not a
// regular file leaves `access` empty (the new file gets what open() gives).
// The file is not opened for reading or writing: owner, group, mode, ACL and
// the attribute names need no permission on it, so an earlier file that its
// writer may neither read nor write still has its access kept; only user.*
// values need read permission. 0, errno or a kKeep* code.
int access_to_keep(const std::string& final_path, std::optional<Access>& access) {
    access.reset();
    int err = with_path_only(final_path, [&](int fd, const struct stat& st) {
        return S_ISREG(st.st_mode) ? read_access(Node(fd, true), st, access.emplace()) : 0;
    });
    return err == ENOENT ? 0 : err;
}

// A temporary file that will take an earlier file's access is made private
// (only its writer may open it, whatever the umask or a folder's default ACL
// would grant) until it has that access; a new file gets what open() gives.
mode_t creation_mode(const std::optional<Access>& access) { return access ? 0600 : 0666; }

// Not an errno either: the input is not a regular file (nor a folder, which
// reads as EISDIR the way the interpreter's open() reports it).
constexpr int kNotRegularInput = -2;

// The message of a code that is not an errno, with the errno it is raised
// under; nullptr for an errno.
const char* message_of(int err, int& as_errno) {
    as_errno = err == kNotRegular || err == kNotRegularInput ? EINVAL : EPERM;
    switch (err) {
        case kNotRegular: return "通常のファイルではないため書き込めません";
        case kNotRegularInput: return "通常のファイルではないため読み込めません";
        case kKeepOwner: return "元のファイルの所有者を保てないため書き込めません";
        case kKeepGroup: return "元のファイルのグループを保てないため書き込めません";
        case kKeepAcl: return "元のファイルのアクセス ACL を保てないため書き込めません";
        case kKeepAttrs: return "元のファイルの拡張属性 (user.*) を保てないため書き込めません";
        default: return nullptr;
    }
}

[[noreturn]] void raise_for(int err, py::handle path) {
    int as_errno;
    if (const char* message = message_of(err, as_errno)) {
        // OSError picks the subclass of the errno: EPERM is a PermissionError.
        PyObject* exc = PyObject_CallFunction(PyExc_OSError, "isO", as_errno, message, path.ptr());
        if (exc != nullptr) {
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc);
            Py_DECREF(exc);
        }
        throw_current();
    }
    errno = err;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    throw_current();
}

// The folder part of a path with its final "/", or "" (the current folder).
std::string folder_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file that a write through `path` lands in, as open() finds it: `path`
// itself, or the end of its chain of symbolic links, a relative link read
// from the folder that holds it. A missing end (a dangling link) is the
// answer too: open() would create it. 0 or errno (ELOOP past 40 links of
// the last component; the write probe has already let the kernel count the
// links of the whole lookup).
int resolve_links(const std::string& path, std::string& resolved) {
    resolved = path;
    for (int hop = 0;; ++hop) {
        struct stat st;
        if (::lstat(resolved.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode)) return 0;
        if (hop == 40) return ELOOP;   // 40 links followed, as the kernel allows
        std::vector<char> buffer(PATH_MAX + 1);
        ssize_t n = ::readlink(resolved.c_str(), buffer.data(), buffer.size());
        if (n < 0) return errno;
        if (static_cast<std::size_t>(n) == buffer.size()) return ENAMETOOLONG;
        std::string link(buffer.data(), static_cast<std::size_t>(n));
        if (link.empty() || link[0] != '/') link = folder_of(resolved) + link;
        resolved = link;
    }
}

// Creates a new sibling ".<16 random hex digits>.part" in the folder of
// `target` with `mode`: short and independent of the target's name, so that
// any name that open() takes can be replaced. fd or -1 with errno.
int create_sibling(const std::string& target, mode_t mode, std::string& temp) {
    static const char digits[] = "0123456789abcdef";
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned long long r = (static_cast<unsigned long long>(rd()) << 32) ^ rd();
        std::string tag(16, '0');
        for (char& ch : tag) {
            ch = digits[r & 15];
            r >>= 4;
        }
        temp = folder_of(target) + "." + tag + ".part";
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// The phases of write_file_replacing, without the GIL: the file that `path`
// names, its check and who may open it, the sibling created private and
// given that access, then written and flushed, then one rename over that file.
int replace_file(const std::string& path, std::string_view data) {
    std::optional<Access> access;
    if (int err = probe_writable(path, &access)) return err;
    std::string target;
    if (int err = resolve_links(path, target)) return err;
    std::string temp;
    int fd = create_sibling(target, creation_mode(access), temp);
    if (fd < 0) return errno;
    // Before any byte is written, so that the bytes of a private file are
    // never open to anyone its earlier version was closed to.
    int err = access ? keep_access(Node(fd), *access) : 0;
    if (err == 0) err = write_all(fd, data);
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) ::unlink(temp.c_str());
    return err;
}

// An export's temporary file `part`, made afresh (create_fresh_fd) and given
// the access of the regular file at `final_path` before anything is written.
// The descriptor, or -1 with the failure in `err`; `about_final` tells
// whether the failure is the final file's (its access unreadable or not
// kept) rather than the part's. A part that cannot take the access is removed.
int open_part(const std::string& part, const std::string& final_path, int& err, bool& about_final) {
    std::optional<Access> access;
    about_final = true;
    if ((err = access_to_keep(final_path, access)) != 0) return -1;
    about_final = false;
    int fd = create_fresh_fd(part, static_cast<int>(creation_mode(access)));
    if (fd < 0) {
        err = errno;
        return -1;
    }
    if (access && (err = keep_access(Node(fd), *access)) != 0) {
        about_final = true;
        ::close(fd);
        ::unlink(part.c_str());
        return -1;
    }
    return fd;
}

// Gives the finished part `part` the access that the regular file at
// `final_path` has now, as open_part gave it the access that file had then.
// Nothing is done where nothing, a link or anything else that is not a
// regular file stands at `final_path`: the part keeps what it was given. The
// part is reached with O_PATH, so that a part whose kept mode shuts out its
// own writer (0000) is reached too. 0, or -1 with the failure in `err` and
// `about_final` as open_part sets them.
int refresh_part(const std::string& part, const std::string& final_path, int& err, bool& about_final) {
    std::optional<Access> access;
    about_final = true;
    if ((err = access_to_keep(final_path, access)) != 0) return -1;
    if (!access) return 0;
    about_final = false;
    err = with_path_only(part, [&](int fd, const struct stat& st) {
        if (!S_ISREG(st.st_mode)) return kNotRegular;
        int kept = keep_access(Node(fd, true), *access);
        about_final = kept < 0;   // a kKeep* code: the final file's access cannot be kept
        return kept;
    });
    return err == 0 ? 0 : -1;
}

// 0 when the regular file at `path` opens for reading, or when nothing, a
// link or anything else that is not a regular file stands there; else errno.
// The file is reached with O_PATH and opened again through its link only once
// it is known to be a regular file, so that no device or FIFO is opened.
int probe_readable_file(const std::string& path) {
    int err = with_path_only(path, [](int fd, const struct stat& st) {
        if (!S_ISREG(st.st_mode)) return 0;
        int read_fd = ::open(fd_link(fd).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        return read_fd < 0 ? errno : (::close(read_fd), 0);
    });
    return err == ENOENT ? 0 : err;
}

// errno of the failed step, 0 on success; at most `cap` bytes into `data`.
int read_regular(const std::string& name, std::size_t cap, Links links, std::string& data) {
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (links == Links::refuse) flags |= O_NOFOLLOW;
    int fd = ::open(name.c_str(), flags);
    if (fd < 0) return errno;
    struct stat st;
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    else if (!S_ISREG(st.st_mode))
        err = kNotRegularInput;
    std::size_t chunk = 64 * 1024;
    while (err == 0 && data.size() < cap) {
        std::size_t want = std::min(cap - data.size(), chunk);
        std::size_t before = data.size();
        data.resize(before + want);
        ssize_t got = ::read(fd, data.data() + before, want);
        data.resize(before + (got > 0 ? static_cast<std::size_t>(got) : 0));
        if (got < 0) {
            if (errno != EINTR) err = errno;
            continue;
        }
        if (got == 0) break;
        if (chunk < (8u << 20)) chunk *= 2;
    }
    ::close(fd);
    return err;
}

}  // namespace

std::string fs_path(py::handle path, py::object& holder) {
    PyObject* encoded = nullptr;
    if (!PyUnicode_FSConverter(path.ptr(), &encoded)) throw_current();
    holder = py::reinterpret_steal<py::object>(encoded);
    return std::string(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
}

namespace {

// Runs `work` on the file-system form of `path` without the GIL; a non-zero
// result is raised as the OSError for it, naming `named` (`path` when null).
template <class Work>
void on_path(py::handle path, Work work, py::handle named = py::handle()) {
    py::object holder;
    std::string name = fs_path(path, holder);
    int err;
    {
        py::gil_scoped_release nogil;
        err = work(name);
    }
    if (err != 0) raise_for(err, named ? named : path);
}

}  // namespace

std::string read_regular_file(py::handle path, std::size_t cap, Links links) {
    std::string data;
    on_path(path, [&](const std::string& name) { return read_regular(name, cap, links, data); });
    return data;
}

int create_fresh_fd(const std::string& path, int mode) {
    // A name planted again between the removal and the create is removed again;
    // a few rounds settle any honest race.
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                errno = EISDIR;
                return -1;
            }
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
        } else if (errno != ENOENT) {
            return -1;
        }
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

namespace {

// A binary file object that owns the descriptor `fd` (closed on failure).
py::object file_object(int fd) {
    PyObject* file = PyFile_FromFd(fd, nullptr, "wb", -1, nullptr, nullptr, nullptr, 1);
    if (file == nullptr) {
        ::close(fd);
        throw_current();
    }
    return py::reinterpret_steal<py::object>(file);
}

}  // namespace

py::object create_fresh_file(py::handle path, int mode) {
    int fd = -1;
    on_path(path, [&](const std::string& name) {
        fd = create_fresh_fd(name, mode);
        return fd < 0 ? errno : 0;
    });
    return file_object(fd);
}

void write_file_replacing(py::handle path, std::string_view data) {
    on_path(path, [data](const std::string& target) { return replace_file(target, data); });
}

namespace {

// Runs `work` (open_part, refresh_part) on the file-system forms of `part`
// and `final_path` without the GIL; a failure is raised naming the final
// file or the part, whichever it is about. What `work` returned otherwise.
template <class Work>
int on_part(py::handle part, py::handle final_path, Work work) {
    py::object part_holder, final_holder;
    std::string part_name = fs_path(part, part_holder), final_name = fs_path(final_path, final_holder);
    int result, err = 0;
    bool about_final = false;
    {
        py::gil_scoped_release nogil;
        result = work(part_name, final_name, err, about_final);
    }
    if (result < 0) raise_for(err, about_final ? final_path : part);
    return result;
}

}  // namespace

py::object create_part_file(py::handle part, py::handle final_path) {
    return file_object(on_part(part, final_path, open_part));
}

void check_part_file(py::handle part, py::handle final_path) {
    py::object holder;
    std::string name = fs_path(part, holder);
    ::close(on_part(part, final_path, open_part));
    ::unlink(name.c_str());
}

void refresh_part_access(py::handle part, py::handle final_path) { on_part(part, final_path, refresh_part); }

void probe_readable(py::handle path, py::handle named) { on_path(path, probe_readable_file, named); }

void probe_output(py::handle path) {
    on_path(path, [](const std::string& name) { return probe_writable(name); });
}

void refuse_special_output(py::handle path) { on_path(path, special_file); }

namespace {

std::size_t utf8_length(Py_UCS4 ch) { return ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4; }

std::size_t utf8_length(PyObject* text, Py_ssize_t from, Py_ssize_t to) {
    std::size_t n = 0;
    for (Py_ssize_t i = from; i < to; ++i) n += utf8_length(PyUnicode_READ_CHAR(text, i));
    return n;
}

}  // namespace

py::object fit_file_name(py::handle head, py::handle tail, std::size_t derived) {
    if (!PyUnicode_Check(head.ptr()) || !PyUnicode_Check(tail.ptr())) return py_add(head, tail);
    const Py_ssize_t n = PyUnicode_GetLength(head.ptr());
    Py_ssize_t slash = PyUnicode_FindChar(head.ptr(), '/', 0, n, -1);
    if (slash == -2) throw_current();
    const Py_ssize_t start = slash + 1;   // 0 when there is no folder part
    std::size_t size = utf8_length(head.ptr(), start, n) +
                       utf8_length(tail.ptr(), 0, PyUnicode_GetLength(tail.ptr())) + derived;
    Py_ssize_t end = n;
    while (size > kNameMax && end > start) size -= utf8_length(PyUnicode_READ_CHAR(head.ptr(), --end));
    py::object kept = end == n ? py::reinterpret_borrow<py::object>(head)
                                : steal(PyUnicode_Substring(head.ptr(), 0, end));
    return steal(PyUnicode_Concat(kept.ptr(), tail.ptr()));
}

py::str safe_file_stem(py::handle name) {
    py::str allowed("._-（）()\u3000 ");
    py::str safe;
    if (PyUnicode_Check(name.ptr())) {
        const Py_ssize_t n = PyUnicode_GetLength(name.ptr());
        std::vector<Py_UCS4> kept;
        for (Py_ssize_t i = 0; i < n; ++i) {
            Py_UCS4 ch = PyUnicode_READ_CHAR(name.ptr(), i);
            if (Py_UNICODE_ISALNUM(ch) || PyUnicode_FindChar(allowed.ptr(), ch, 0, PY_SSIZE_T_MAX, 1) >= 0)
                kept.push_back(ch);
        }
        safe = py::reinterpret_steal<py::str>(
            steal(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, kept.data(), static_cast<Py_ssize_t>(kept.size())))
                .release());
    } else {
        py::list kept;
        for (py::handle ch : name) {
            py::object held = py::reinterpret_borrow<py::object>(ch);
            if (truthy(held.attr("isalnum")())) {
                kept.append(held);
                continue;
            }
            int in = PySequence_Contains(allowed.ptr(), held.ptr());
            if (in < 0) throw_current();
            if (in) kept.append(held);
        }
        safe = py::str("").attr("join")(kept);
    }
    safe = strip(safe);
    if (!truthy(safe)) safe = py::str("project");
    return safe;
}

}  // namespace vantiro
