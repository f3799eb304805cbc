// Internal interface of the PC-key and import-ledger files: helpers they
// share over the module namespace, and the native form of a PC key.
#pragma once
#include "authenticity.h"
#include "py_boundary.h"
#include "capture/capture.h"
#include "native/p256_sign.h"

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>

namespace vantiro::authenticity::ledger {

using capture::concat;
using capture::has;
using capture::execute;
using capture::text;

// A module name as it stands now, looked up by an interned text (`name` must
// be a string literal).
py::object global(Call& c, const char* name);
// True when the module name is still the function this module bound under
// it; a function once found to be ours is recognised by identity after that.
bool own(Call& c, const char* name);
// name(*args) for a module function: when the name is still the module's own
// function, its body runs directly on these arguments (all parameters given,
// in order), skipping the argument binding of a call; otherwise the name is
// called as it stands.
py::object call_function(Call& c, const char* name, py::object (*body)(Call&), std::initializer_list<py::handle> args);

// Bodies of module functions that others call on the import path.
py::object desktop_keys_body(Call& c);
py::object register_desktop_key_body(Call& c);

// _now_iso() as the module's name stands now: the native clock when it is
// the module's own function over the interpreter's datetime class.
py::object now_iso(Call& c);

// The module's `os.path` as it stands now.
py::object os_path(Call& c);
// os.path.join(a, b)
py::object join(Call& c, py::handle a, py::handle b);
// os.path.isfile(path): an existing regular file (symbolic links followed).
bool is_file(Call& c, py::handle path);
// A key file's bytes: opened without blocking and without following a link,
// a regular file only (read_regular_file's OSError otherwise: a FIFO or a
// device can neither hang the key lock nor feed it without end). None when
// the file is larger than kMaxKeyFileBytes, far above any real key.
constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;
py::object read_key_file(py::handle path);
// os.listdir(d) with the module's os as it stands now; None when the folder
// cannot be listed (an OSError: missing, not a folder, no permission).
py::object list_dir_or_none(Call& c, py::handle d);
// Writes `data` to the open binary file object `f`, flushes it and syncs it to
// disk with the module's os.fsync.
void write_synced(Call& c, py::handle f, py::handle data);

// True when the exception being handled is an interruption of the process
// (KeyboardInterrupt or SystemExit), which nothing here may swallow.
bool is_interruption(py::error_already_set& e);

// A cryptography-library P-256 private key as OpenSSL holds it, with the
// standard DER SubjectPublicKeyInfo of its public key and its key id.
struct NativeKey {
    std::shared_ptr<P256Signer> signer;
    std::string spki;
    std::string kid;
};
// The native form of `key` when it is a P-256 private key object of the
// cryptography library (made once per key object, which stays referenced
// while its entry is kept); null for any other object. The caller holds its
// own reference, so the entry may be dropped meanwhile (another thread may
// run whenever Python code runs or the interpreter lock is released).
std::shared_ptr<const NativeKey> native_key(Call& c, py::handle key);

// The key id text of `key`'s public key through the module's spki_der and
// key_id as they stand now (natively when both are the module's own).
py::object key_id_of_private(Call& c, py::handle key);

}  // namespace vantiro::authenticity::ledger
