// The texts the ledgers print and the host shows: comments without their
// layout notes, the header's extra line, a photo's display name, the Japanese
// reason a photo's image was left out, and the summary of an export's failures.
#include "bookkit.h"

#include "vantiro/errors.h"
#include "vantiro/function.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"

namespace vantiro::bookkit {
namespace {

py::str text(const char* utf8_text) { return py::str(utf8_text); }

// format(value, ""): what an f-string puts in place of {value}.
py::object formatted(py::handle value) { return steal(PyObject_Format(value.ptr(), nullptr)); }

py::object join(const char* separator, py::handle parts) {
    return steal(PyUnicode_Join(text(separator).ptr(), parts.ptr()));
}

// Paragraphs of a comment: the pieces between two consecutive line feeds,
// left to right without overlap. None and the empty text give one empty piece.
py::list paragraphs(py::handle comment) {
    py::object source = truthy(comment) ? py::reinterpret_borrow<py::object>(comment) : py::object(py::str(""));
    return py::reinterpret_borrow<py::list>(steal(PyUnicode_Split(source.ptr(), text("\n\n").ptr(), -1)));
}

bool is_layout_note(py::handle pattern, py::handle paragraph) {
    return !pattern.attr("fullmatch")(paragraph).is_none();
}

py::object printable_comment(Call& c) {
    py::object pattern = c.global("_LAYOUT_NOTE_RE");
    py::list kept;
    for (py::handle p : held_items(paragraphs(c[0])))
        if (!is_layout_note(pattern, p)) kept.append(p);
    return strip(join("\n\n", kept));
}

py::object merge_comment(Call& c) {
    py::handle stored = c.arg("stored"), text = c.arg("text");
    py::object pattern = c.global("_LAYOUT_NOTE_RE");
    py::list notes;
    for (py::handle p : held_items(paragraphs(stored)))
        if (is_layout_note(pattern, p)) notes.append(p);
    py::object entered = text.attr("strip")();
    py::list parts;
    if (truthy(entered)) parts.append(entered);
    for (py::handle note : notes) parts.append(note);
    return join("\n\n", parts);
}

// None, or a value whose length is 0 (an empty text, list, tuple, dict or
// bytes). Zero and False are values, not empty: they print as "0" and "False".
bool is_empty(py::handle value) {
    if (value.is_none()) return true;
    if (!PySequence_Check(value.ptr()) && !PyMapping_Check(value.ptr())) return false;
    Py_ssize_t n = PyObject_Size(value.ptr());
    if (n < 0) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();   // a mapping-like type without a length is not empty
        return false;
    }
    return n == 0;
}

py::object header_extra_text(Call& c) {
    py::handle lines = c[0];
    py::list parts;
    if (!lines.is_none()) {
        for (py::handle pair : lines) {
            py::list items = unpack_exact(pair, 2);
            py::object label = items[0], value = items[1];
            py::object value_text = is_empty(value) ? py::object(py::str("")) : py::object(to_str(value));
            // Every run of white space, line breaks and ideographic spaces
            // included, becomes one space; the ends go.
            py::object words = steal(PyUnicode_Split(value_text.ptr(), nullptr, -1));
            py::object collapsed = join(" ", words);
            if (!truthy(collapsed)) continue;
            parts.append(formatted(label) + text(": ") + collapsed);
        }
    }
    return join("\u3000", parts);
}

// The text after the last "/" or "\" of a path, leaving out a drive prefix
// ("C:a.jpg" gives "a.jpg"); none gives the empty text.
py::object last_component(py::handle path) {
    if (path.is_none()) return py::str("");
    py::object p = steal(PyOS_FSPath(path.ptr()));
    if (!PyUnicode_Check(p.ptr())) raise_type("expected a text path, not bytes");
    Py_ssize_t n = PyUnicode_GetLength(p.ptr());
    Py_ssize_t start = 0;
    if (n >= 2 && PyUnicode_ReadChar(p.ptr(), 1) == ':') {
        Py_UCS4 d = PyUnicode_ReadChar(p.ptr(), 0);
        if ((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z')) start = 2;
    }
    for (Py_ssize_t i = n; i-- > start;) {
        Py_UCS4 ch = PyUnicode_ReadChar(p.ptr(), i);
        if (ch == '/' || ch == '\\') {
            start = i + 1;
            break;
        }
    }
    return steal(PyUnicode_Substring(p.ptr(), start, n));
}

py::object display_name(Call& c) {
    py::handle photo = c.arg("photo"), src = c.arg("src");
    // Every candidate is computed before any is tested, so a record that
    // lacks one of the fields fails even when an earlier one would serve.
    py::object candidates[] = {
        vantiro::getattr(photo, "original_name"),
        vantiro::getattr(photo, "display_name"),
        last_component(src),
        last_component(vantiro::getattr(photo, "file_path")),
    };
    for (py::object& candidate : candidates)
        if (truthy(candidate)) return candidate;
    return text("写真ID ") + formatted(vantiro::getattr(photo, "id"));
}

py::object failure_reason(Call& c) {
    py::handle exc = c[0];
    if (is_instance(exc, PyExc_FileNotFoundError)) return text("ファイルが見つかりません");
    if (is_instance(exc, PyExc_PermissionError))
        return text("ファイルを開けません（使用中またはアクセス権がありません）");
    if (is_instance(exc, c.global("Image").attr("DecompressionBombError"))) return text("画像が大きすぎます");
    if (is_instance(exc, c.global("UnidentifiedImageError")))
        return text("画像として読み込めません（破損または非対応の形式）");
    if (is_instance(exc, PyExc_MemoryError)) return text("メモリが不足しました");
    if (is_instance(exc, PyExc_OSError)) {
        py::object lowered = to_str(exc).attr("lower")();
        int found = PySequence_Contains(lowered.ptr(), text("truncated").ptr());
        if (found < 0) throw_current();
        if (found == 1) return text("画像データが途中で切れています（破損）");
    }
    py::object message = strip(to_str(exc));
    py::object kind = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr()))).attr("__name__");
    py::object reason = text("画像を処理できません（") + kind;
    if (truthy(message)) reason = reason + text(": ") + message;
    return reason + text("）");
}

py::object format_failures(Call& c) {
    py::handle failures = c.arg("failures"), limit_arg = c.arg("limit");
    // The first failure of each photo, in the order met; the input is walked once.
    py::set seen;
    py::list kept;
    for (py::handle failure : failures) {
        py::object photo_id = vantiro::getattr(failure, "photo_id");
        int known = PySet_Contains(seen.ptr(), photo_id.ptr());
        if (known < 0) throw_current();
        if (known == 1) continue;
        if (PySet_Add(seen.ptr(), photo_id.ptr()) < 0) throw_current();
        kept.append(failure);
    }
    // A stable sort: photos with equal numbers keep the order they first appeared in.
    kept.attr("sort")(py::arg("key") = import_module("operator").attr("attrgetter")("no"));
    Py_ssize_t count = static_cast<Py_ssize_t>(kept.size());
    if (count == 0) return py::str("");

    // A negative limit lists nobody, like a limit of 0.
    Py_ssize_t limit = PyNumber_AsSsize_t(steal(PyNumber_Index(limit_arg.ptr())).ptr(), nullptr);
    if (limit < 0) limit = 0;
    py::list lines;
    lines.append(py::str(std::to_string(count)) + text(" 枚を出力できませんでした（枠には「(画像なし)」と印字）:"));
    for (Py_ssize_t i = 0; i < count && i < limit; ++i) {
        py::object f = kept[static_cast<std::size_t>(i)];
        lines.append(text("\u3000No.") + formatted(vantiro::getattr(f, "no")) + text("  ") + formatted(vantiro::getattr(f, "file")) +
                     text(": ") + formatted(vantiro::getattr(f, "reason")));
    }
    if (count > limit) lines.append(text("\u3000… ほか ") + py::str(std::to_string(count - limit)) + text(" 枚"));
    return join("\n", lines);
}

}  // namespace

void bind_layout_note(py::module_ m) {
    // Compiled once; applied only as a full match of one paragraph.
    py::object re = import_module("re");
    m.attr("_LAYOUT_NOTE_RE") = re.attr("compile")(py::str("看板レイアウト\n[A-Za-z][A-Za-z0-9_-]{0,31}"), re.attr("ASCII"));
}

void bind_comment_texts(py::module_ m) {
    Def(m, "printable_comment", printable_comment).arg("comment", "Optional[str]").returns("str")
        .doc("The photo comment as a ledger prints it: without its blackboard-layout notes.")
        .bind();
    Def(m, "merge_comment", merge_comment).arg("stored", "Optional[str]").arg("text", "str").returns("str")
        .doc("The entered comment followed by the blackboard-layout notes of the stored one.")
        .bind();
}

void bind_ledger_texts(py::module_ m) {
    Def(m, "header_extra_text", header_extra_text)
        .arg("lines", "Optional[Sequence[tuple[str, str]]]")
        .returns("str")
        .doc("The ledger header's extra line: the \"label: value\" pairs that have a value, one space apart.")
        .bind();
    Def(m, "display_name", display_name).arg("photo", "Photo").arg("src", "str", py::str("")).returns("str")
        .doc("The name a ledger shows for a photo: its original name, display name or file name, else its id.")
        .bind();
    Def(m, "failure_reason", failure_reason).arg("exc", "BaseException").returns("str")
        .doc("The Japanese reason a ledger gives for an image it could not place.")
        .bind();
    Def(m, "format_failures", format_failures)
        .arg("failures", "Iterable[LedgerFailure]")
        .arg("limit", "int", py::int_(10))
        .returns("str")
        .doc("The text listing the photos whose image was not placed, first failure of each, at most limit lines.")
        .bind();
}

}  // namespace vantiro::bookkit
