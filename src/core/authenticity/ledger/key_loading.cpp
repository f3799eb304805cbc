// The PC signing key: found among the key files, a legacy plain key moved into
// its protected form where DPAPI exists, created when none exists, and cached
// per key folder while the key files stay unchanged. One lock serialises all
// of it within the process; processes settle their races on the file system.
#include "ledger.h"

#include "vantiro/scopes.h"

#include "vantiro/errors.h"
#include "vantiro/fork.h"
#include "vantiro/files.h"
#include "vantiro/interpreter.h"

#include <cerrno>

namespace vantiro::authenticity::ledger {
namespace {

const char kNotP256Suffix[] = " が P-256 の秘密鍵ではありません";

py::object new_p256_key(Call& c) {
    py::object ec = global(c, "ec");
    return ec.attr("generate_private_key")(ec.attr("SECP256R1")());
}

py::object private_bytes(Call& c, py::handle key, const char* encoding) {
    py::object s = global(c, "serialization");
    return key.attr("private_bytes")(s.attr("Encoding").attr(encoding), s.attr("PrivateFormat").attr("PKCS8"),
                                     s.attr("NoEncryption")());
}

// "<file> + .<pid>.<thread>.part": unique to the writing thread, and never a
// key file name.
py::object temp_name(Call& c, py::handle final_path) {
    py::object os = global(c, "os");
    py::str pid = to_str(os.attr("getpid")());
    py::str tid = to_str(global(c, "threading").attr("get_ident")());
    return concat({final_path, text("."), pid, text("."), tid, text(".part")});
}

void remove_quietly(Call& c, py::handle path) {
    try {
        global(c, "os").attr("unlink")(path);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
    }
}

// Moves `tmp` to `target` unless `target` exists (FileExistsError then).
// Windows' rename never replaces; elsewhere a hard link is made and the
// temporary name removed.
void rename_noreplace(Call& c, py::handle tmp, py::handle target) {
    py::object os = global(c, "os");
    if (compare(os.attr("name"), text("nt"), Py_EQ)) {
        os.attr("rename")(tmp, target);
        return;
    }
    os.attr("link")(tmp, target);
    os.attr("unlink")(tmp);
}

py::object key_state_fn(Call& c) {
    py::object d = call(global(c, "_keys_dir"), {});
    py::object names = list_dir_or_none(c, d);
    if (names.is_none()) return py::tuple();
    py::list sorted = py::reinterpret_borrow<py::list>(steal(PySequence_List(names.ptr())));
    sorted.attr("sort")();
    py::object plain = global(c, "DESKTOP_KEY_FILE");
    py::list state;
    for (py::handle name : held_items(sorted)) {
        if (!compare(name, plain, Py_EQ) && !truthy(call(global(c, "_is_wrapped_name"), {name}))) continue;
        state.append(py::make_tuple(name, call(global(c, "_stamp"), {join(c, d, name)})));
    }
    return py::tuple(state);
}

py::object load_desktop_key_fn(Call& c) {
    bool create = truthy(c[0]);
    py::object d = call(global(c, "_keys_dir"), {});
    py::object lock = global(c, "_KEY_LOCK");
    // Taken and released through the helpers that note the holder: a child
    // forked inside (by code this calls) keeps it held and releases it here.
    acquire_module_lock(lock);
    py::object key;
    try {
        py::object state = call(global(c, "_key_state"), {});
        py::object cache = global(c, "_KEY_CACHE");
        py::object entry = cache.attr("get")(d);
        if (!entry.is_none() && truthy(state) && py_equal(entry[py::int_(0)], state)) {
            key = entry[py::int_(1)];
        } else {
            const char* loader = truthy(call(global(c, "_dpapi_available"), {})) ? "_load_wrapped_key" : "_load_plain_key";
            key = call(c.global(loader), {py::bool_(create)});
            if (!key.is_none()) cache[d] = py::make_tuple(call(global(c, "_key_state"), {}), key);
        }
    } catch (...) {
        release_module_lock(lock);
        throw;
    }
    release_module_lock(lock);
    return key;
}

py::object desktop_key_id_fn(Call& c) {
    py::object key = global(c, "load_desktop_key")(py::arg("create") = false);
    if (key.is_none()) return py::none();
    return call(global(c, "key_id"), {call(global(c, "spki_der"), {key.attr("public_key")()})});
}

py::object load_wrapped_key_fn(Call& c) {
    bool create = truthy(c[0]);
    // A legacy plain key is moved into its protected form.
    py::object kp = call(global(c, "desktop_key_path"), {});
    if (is_file(c, kp)) {
        py::object key = call(global(c, "_read_desktop_key"), {kp});
        bool ok = false;
        try {
            ok = truthy(call(global(c, "_wrap_to_file"), {key}));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError) && !e.matches(PyExc_ValueError)) throw;
        }
        if (ok) remove_quietly(c, kp);
        return key;
    }
    // The newest protected file that this user can open.
    for (py::handle path : call(global(c, "desktop_key_files"), {})) {
        py::object k = call(global(c, "_open_wrapped_key"), {path});
        if (!k.is_none()) return k;
    }
    if (!create) return py::none();
    py::object key = new_p256_key(c);
    if (!truthy(call(global(c, "_wrap_to_file"), {key}))) raise_os("PC 鍵を保存できませんでした");
    return call(global(c, "_mark_created"), {key});
}

py::object wrap_to_file_fn(Call& c) {
    py::handle key = c[0];
    py::object blob = private_bytes(c, key, "DER");
    py::object wrapped = global(c, "_dpapi")(blob, py::arg("protect") = true);
    py::object d = call(global(c, "_keys_dir"), {});
    global(c, "os").attr("makedirs")(d, py::arg("exist_ok") = true);
    py::object kid = call(global(c, "key_id"), {call(global(c, "spki_der"), {key.attr("public_key")()})});
    py::object final_path =
        join(c, d, concat({global(c, "DESKTOP_KEY_PREFIX"), to_str(kid), global(c, "DESKTOP_KEY_SUFFIX")}));
    py::object tmp = temp_name(c, final_path);
    py::object f = create_fresh_file(tmp, 0600);
    closing_keeping_body_error(f, [&] { write_synced(c, f, wrapped); });
    try {
        rename_noreplace(c, tmp, final_path);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_FileExistsError)) throw;
        global(c, "os").attr("unlink")(tmp);
    }
    py::object got = call(global(c, "_open_wrapped_key"), {final_path});
    if (got.is_none()) return py::bool_(false);
    return py::bool_(truthy(call(global(c, "_same_key"), {got, key})));
}

// The ValueError "<file name> が P-256 の秘密鍵ではありません", with `cause`.
[[noreturn]] void not_p256(py::handle name, py::handle cause) {
    raise_value_from(concat({to_str(name), text(kNotP256Suffix)}), cause);
}

py::object open_wrapped_key_fn(Call& c) {
    py::handle p = c[0];
    py::object data = read_key_file(p);
    if (data.is_none()) not_p256(os_path(c).attr("basename")(p), py::none());
    py::object raw;
    try {
        raw = global(c, "_dpapi")(data, py::arg("protect") = false);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        return py::none();   // another user or PC, or damaged: not ours to open
    }
    try {
        py::object key = global(c, "serialization").attr("load_der_private_key")(raw, py::arg("password") = py::none());
        return call(c.global("_require_p256_private"), {key});
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError) && !e.matches(global(c, "UnsupportedAlgorithm")))
            throw;
        py::object cause = e.value();
        not_p256(os_path(c).attr("basename")(p), cause);
    }
}

// Creates `path` exclusively (0600, no newline translation) and writes the
// PEM into it, flushed and synced. FileExistsError when it exists.
void write_exclusive(Call& c, py::handle path, py::handle pem) {
    py::object os = global(c, "os");
    long flags = to_ll(os.attr("O_WRONLY")) | to_ll(os.attr("O_CREAT")) | to_ll(os.attr("O_EXCL")) |
                 to_ll(vantiro::getattr(os, "O_BINARY", py::int_(0)));
    py::object fd = os.attr("open")(path, flags, 0600);
    py::object f = os.attr("fdopen")(fd, "wb");
    closing_keeping_body_error(f, [&] { write_synced(c, f, pem); });
}

// The errors of a file system that has no hard links.
bool no_hard_links(py::error_already_set& e) {
    if (!e.matches(PyExc_OSError)) return false;
    py::object code = e.value().attr("errno");
    if (code.is_none()) return false;
    long long n = to_ll(code);
    return n == EPERM || n == EXDEV || n == ENOSYS || n == EMLINK || n == ENOTSUP || n == EOPNOTSUPP;
}

// Publishes the new plain key file complete or not at all: the PEM goes to
// a private temporary file that is then linked to the final name, which
// fails when another process got there first. False: another process's key
// stands there. Where the file system has no hard links the key file is
// created exclusively and written in place instead.
bool publish_plain_key(Call& c, py::handle kp, py::handle pem) {
    // Made afresh: whatever stands at the name (left by a crashed process
    // with our pid and thread id, or planted) is removed, never followed.
    py::object tmp = temp_name(c, kp);
    bool linked = false;
    try {
        py::object f = create_fresh_file(tmp, 0600);
        closing_keeping_body_error(f, [&] { write_synced(c, f, pem); });
        global(c, "os").attr("link")(tmp, kp);
        linked = true;
    } catch (py::error_already_set& e) {
        remove_quietly(c, tmp);
        if (e.matches(PyExc_FileExistsError)) return false;
        if (!no_hard_links(e)) throw;
    }
    if (linked) {
        remove_quietly(c, tmp);
        return true;
    }
    try {
        write_exclusive(c, kp, pem);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_FileExistsError)) return false;
        throw;
    }
    return true;
}

py::object load_plain_key_fn(Call& c) {
    bool create = truthy(c[0]);
    py::object kp = call(global(c, "desktop_key_path"), {});
    if (is_file(c, kp)) return call(global(c, "_read_desktop_key"), {kp});
    if (!create) return py::none();
    global(c, "os").attr("makedirs")(os_path(c).attr("dirname")(kp), py::arg("mode") = 0700,
                                    py::arg("exist_ok") = true);
    py::object key = new_p256_key(c);
    py::object pem = private_bytes(c, key, "PEM");
    // The loser of a creation race takes the winner's key and drops its own.
    if (!publish_plain_key(c, kp, pem)) return call(global(c, "_read_desktop_key"), {kp});
    return call(global(c, "_mark_created"), {key});
}

py::object read_desktop_key_fn(Call& c) {
    py::object data = read_key_file(c[0]);
    if (data.is_none()) not_p256(global(c, "DESKTOP_KEY_FILE"), py::none());
    py::object key = global(c, "serialization").attr("load_pem_private_key")(data, py::arg("password") = py::none());
    try {
        return call(c.global("_require_p256_private"), {key});
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        py::object cause = e.value();
        not_p256(global(c, "DESKTOP_KEY_FILE"), cause);
    }
}

py::object same_key_fn(Call& c) {
    py::object spki_der = global(c, "spki_der");
    py::object a = call(spki_der, {c[0].attr("public_key")()});
    py::object b = call(spki_der, {c[1].attr("public_key")()});
    return py::bool_(py_equal(a, b));
}

}  // namespace
}  // namespace vantiro::authenticity::ledger

namespace vantiro::authenticity {

void bind_key_loading(py::module_ m) {
    using namespace ledger;
    m.attr("_KEY_LOCK") = m.attr("threading").attr("Lock")();
    free_lock_in_forked_child(m, "_KEY_LOCK");
    m.attr("_KEY_CACHE") = py::dict();

    Def(m, "load_desktop_key", load_desktop_key_fn)
        .arg("create", "bool", py::bool_(true))
        .returns("Optional[ec.EllipticCurvePrivateKey]")
        .doc("The PC signing key: cached, loaded, migrated or (with create) created; None when there is none.")
        .bind();
    Def(m, "desktop_key_id", desktop_key_id_fn)
        .returns("Optional[str]")
        .doc("Key id of the existing PC key, or None; never creates a key.")
        .bind();
    Def(m, "_key_state", key_state_fn)
        .returns("tuple")
        .doc("(name, stamp) of every PC key file in the key folder, by name.")
        .bind();
    Def(m, "_load_wrapped_key", load_wrapped_key_fn)
        .arg("create", "bool")
        .returns("Optional[ec.EllipticCurvePrivateKey]")
        .doc("Load, migrate or create the PC key in its DPAPI-protected form.")
        .bind();
    Def(m, "_load_plain_key", load_plain_key_fn)
        .arg("create", "bool")
        .returns("Optional[ec.EllipticCurvePrivateKey]")
        .doc("Load or create the PC key as the plain PEM key file.")
        .bind();
    Def(m, "_wrap_to_file", wrap_to_file_fn)
        .arg("key", "ec.EllipticCurvePrivateKey")
        .returns("bool")
        .doc("Store a key as its protected key file; True when that file holds this very key.")
        .bind();
    Def(m, "_open_wrapped_key", open_wrapped_key_fn)
        .arg("p", "str")
        .returns("Optional[ec.EllipticCurvePrivateKey]")
        .doc("The key of a protected key file, or None when DPAPI refuses to open it.")
        .bind();
    Def(m, "_read_desktop_key", read_desktop_key_fn)
        .arg("kp", "str")
        .returns("ec.EllipticCurvePrivateKey")
        .doc("The P-256 key of the plain PEM key file.")
        .bind();
    Def(m, "_same_key", same_key_fn)
        .arg("a", "ec.EllipticCurvePrivateKey")
        .arg("b", "ec.EllipticCurvePrivateKey")
        .returns("bool")
        .doc("Whether two private keys have the same public key.")
        .bind();
}

}  // namespace vantiro::authenticity
