// Structure checks of the three capture-record profiles. Every rule runs and
// words its finding; nothing in the record's content makes a check raise.
// Profile 1 warns about unlisted keys, profiles 2 and 3 refuse them and
// require exact text forms throughout.
#include "capture.h"

#include "vantiro/errors.h"
#include "vantiro/function.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"

namespace vantiro::authenticity::capture {
namespace {

constexpr long long kMaxSafeInteger = 9007199254740991LL;   // 2**53 - 1
constexpr Py_ssize_t kHumanIdMax = 32;

py::tuple pair(py::list problems, py::list warnings) { return py::make_tuple(problems, warnings); }

bool contains_nul(py::handle s) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(s.ptr());
    return n > 0 && PyUnicode_FindChar(s.ptr(), 0, 0, n, 1) >= 0;
}

// The field checks, natively when the module's own functions stand under
// their names, else through whatever the namespace holds now.
bool parse_iso_ok(Names& n, py::handle v) {
    if (n.own(N_parse_iso)) return parse_iso_instant(v).has_value();
    return !call(n.get(N_parse_iso), {v}).is_none();
}

bool predicate(Names& n, Name name, bool (*native)(py::handle), py::handle v) {
    if (n.own(name)) return native(v);
    return truthy(call(n.get(name), {v}));
}

void missing_members(py::list& problems, py::handle d, py::handle fields, const char* before, const char* after) {
    for (py::handle k : fields)
        if (!has(d, k)) problems.append(concat({text(before), to_str(k), text(after)}));
}

void not_equal_to(py::list& problems, py::handle r, py::handle member, py::handle expected, const char* before) {
    if (has(r, member) && compare(get(r, member), expected, Py_NE))
        problems.append(concat({text(before), to_str(expected), text(" ではありません")}));
}

}  // namespace

py::object structure_1(Names& n, py::handle r) {
    py::list problems, warnings;
    py::object fields = n.get(N_CAPTURE_FIELDS);

    missing_members(problems, r, fields, "必須項目「", "」がありません");
    if (py::object extra = unlisted_keys(r, n.lookup(N_CAPTURE_FIELDS)))
        warnings.append(concat({text("仕様外の項目があります: "), extra}));
    not_equal_to(problems, r, K("profile"), n.get(N_CAPTURE_PROFILE), "profile が ");
    not_equal_to(problems, r, K("alg"), n.get(N_ALG), "alg が ");

    if (has(r, K("device_key_id"))) {
        py::object v = get(r, K("device_key_id"));
        if (!is_text(v) || !matches(n.get(N_HEX16), v))
            problems.append(text("device_key_id が16桁の16進小文字ではありません"));
    }
    if (has(r, K("device_pubkey_spki")) && !is_text(get(r, K("device_pubkey_spki"))))
        problems.append(text("device_pubkey_spki が文字列（base64）ではありません"));

    py::object seq = get(r, K("seq"));
    if (has(r, K("seq")) && (!is_exact_int(seq) || compare(seq, py::int_(1), Py_LT)))
        problems.append(text("seq が1以上の整数ではありません"));

    if (has(r, K("captured_at")) && !parse_iso_ok(n, get(r, K("captured_at"))))
        problems.append(text("captured_at が時差付きの ISO-8601 ではありません"));
    if (has(r, K("original_sha256")) && !predicate(n, N_is_hex64, is_hex64, get(r, K("original_sha256"))))
        problems.append(text("original_sha256 が64桁の16進小文字ではありません"));
    if (has(r, K("composite_sha256"))) {
        py::object v = get(r, K("composite_sha256"));
        if (!v.is_none() && !predicate(n, N_is_hex64, is_hex64, v))
            problems.append(text("composite_sha256 が64桁の16進小文字でも null でもありません"));
    }

    if (has(r, K("blackboard"))) {
        py::object bb = get(r, K("blackboard"));
        if (!is_dict(bb)) {
            problems.append(text("blackboard がオブジェクトではありません"));
        } else {
            py::object bb_fields = n.get(N_BLACKBOARD_FIELDS);
            for (py::handle k : bb_fields) {
                if (!has(bb, k)) {
                    problems.append(concat({text("blackboard に「"), to_str(k), text("」がありません")}));
                    continue;
                }
                py::object v = get(bb, k);
                if (!v.is_none() && !is_text(v))
                    problems.append(concat({text("blackboard."), to_str(k), text(" が文字列でも null でもありません")}));
            }
            py::object sketch = get(bb, K("sketch_sha256"));
            if (is_text(sketch) && !matches(n.get(N_HEX64), sketch))
                problems.append(text("blackboard.sketch_sha256 が64桁の16進小文字ではありません"));
            if (py::object extra = unlisted_keys(bb, n.lookup(N_BLACKBOARD_FIELDS)))
                warnings.append(concat({text("blackboard に仕様外の項目があります: "), extra}));
        }
    }

    if (has(r, K("gps"))) {
        py::object gps = get(r, K("gps"));
        if (!gps.is_none()) {
            if (!is_dict(gps)) {
                problems.append(text("gps がオブジェクトでも null でもありません"));
            } else {
                py::object gps_fields = n.get(N_GPS_FIELDS);
                for (py::handle k : gps_fields)
                    if (!is_text(get(gps, k)))
                        problems.append(concat({text("gps."), to_str(k), text(" が文字列ではありません")}));
                if (py::object extra = unlisted_keys(gps, n.lookup(N_GPS_FIELDS)))
                    warnings.append(concat({text("gps に仕様外の項目があります: "), extra}));
            }
        }
    }

    if (has(r, K("prev_record_sha256")) && is_exact_int(seq)) {
        py::object prev = get(r, K("prev_record_sha256"));
        if (compare(seq, py::int_(1), Py_EQ)) {
            if (!prev.is_none()) problems.append(text("seq=1 なのに prev_record_sha256 が null ではありません"));
        } else if (compare(seq, py::int_(1), Py_GT) && !predicate(n, N_is_hex64, is_hex64, prev)) {
            problems.append(text("prev_record_sha256 が64桁の16進小文字ではありません（seq>1 は必須）"));
        }
    }
    if (has(r, K("sig")) && !is_text(get(r, K("sig"))))
        problems.append(text("sig が文字列（base64）ではありません"));
    return pair(problems, warnings);
}

py::object structure_2(Names& n, py::handle r) {
    py::list problems, warnings;
    py::object fields = n.get(N_CAPTURE_FIELDS_2);

    missing_members(problems, r, fields, "必須項目「", "」がありません");
    if (py::object extra = unlisted_keys(r, n.lookup(N_CAPTURE_FIELDS_2)))
        problems.append(concat({text("仕様外の項目があります: "), extra}));
    not_equal_to(problems, r, K("alg"), n.get(N_ALG), "alg が ");

    if (has(r, K("device_key_id"))) {
        py::object v = get(r, K("device_key_id"));
        if (!is_text(v) || !fullmatches(n.get(N_HEX16), v))
            problems.append(text("device_key_id が16桁の16進小文字ではありません"));
    }
    if (has(r, K("device_pubkey_spki")) && !is_text(get(r, K("device_pubkey_spki"))))
        problems.append(text("device_pubkey_spki が文字列（base64）ではありません"));

    py::object seq = get(r, K("seq"));
    if (has(r, K("seq")) && (!is_exact_int(seq) || compare(seq, py::int_(1), Py_LT)))
        problems.append(text("seq が1以上の整数ではありません"));

    if (has(r, K("captured_at")) &&
        !predicate(n, N_strict_captured_at, strict_captured_at, get(r, K("captured_at"))))
        problems.append(text("captured_at が YYYY-MM-DDTHH:MM:SS±HH:MM（実在する日時）ではありません"));
    if (has(r, K("original_sha256")) &&
        !predicate(n, N_hex64_strict, hex64_strict, get(r, K("original_sha256"))))
        problems.append(text("original_sha256 が64桁の16進小文字ではありません"));
    if (has(r, K("composite_sha256"))) {
        py::object v = get(r, K("composite_sha256"));
        if (!v.is_none() && !predicate(n, N_hex64_strict, hex64_strict, v))
            problems.append(text("composite_sha256 が64桁の16進小文字でも null でもありません"));
    }
    if (has(r, K("project_id"))) {
        py::object v = get(r, K("project_id"));
        if (!is_text(v) || !fullmatches(n.get(N_PROJECT_ID), v))
            problems.append(text("project_id が工事ID（小文字の UUID）ではありません"));
    }

    if (has(r, K("blackboard"))) {
        py::object bb = get(r, K("blackboard"));
        if (!is_dict(bb)) {
            problems.append(text("blackboard がオブジェクトではありません"));
        } else {
            py::object bb_fields = n.get(N_BLACKBOARD_FIELDS_2);
            py::object null_when = n.get(N_BB2_NULL_WHEN);
            missing_members(problems, bb, bb_fields, "blackboard に「", "」がありません");
            if (py::object extra = unlisted_keys(bb, n.lookup(N_BLACKBOARD_FIELDS_2)))
                problems.append(concat({text("blackboard に仕様外の項目があります: "), extra}));

            py::object board_type = get(bb, K("board_type"));
            bool recognised = is_text(board_type) && has(null_when, board_type);
            if (has(bb, K("board_type")) && !recognised)
                problems.append(text("blackboard.board_type が standard・material のどちらでもありません"));

            py::object str_max = n.get(N_BB2_STR_MAX);
            for (py::handle k : bb_fields) {
                if (compare(k, K("board_type"), Py_EQ)) continue;
                py::object v = get(bb, k);
                if (v.is_none()) continue;
                if (!is_text(v)) {
                    problems.append(concat({text("blackboard."), to_str(k), text(" が文字列でも null でもありません")}));
                } else if (PyUnicode_GET_LENGTH(v.ptr()) == 0 || contains_nul(v)) {
                    problems.append(
                        concat({text("blackboard."), to_str(k), text(" が空文字、または NUL を含みます（空は null）")}));
                } else {
                    py::int_ length(PyUnicode_GET_LENGTH(v.ptr()));
                    if (compare(length, str_max, Py_GT))
                        problems.append(concat({text("blackboard."), to_str(k), text(" が "), to_str(str_max),
                                                text(" 文字を超えています（"), to_str(length), text(" 文字）")}));
                }
            }
            if (!get(bb, K("sketch_sha256")).is_none())
                problems.append(text("blackboard.sketch_sha256 は null でなければなりません（略図は範囲外）"));
            py::object date = get(bb, K("date"));
            if (is_text(date) && !predicate(n, N_real_date, real_date, date))
                problems.append(text("blackboard.date が YYYY-MM-DD（実在する日付）ではありません"));
            if (recognised) {
                for (py::handle k : null_when[board_type])
                    if (!get(bb, k).is_none())
                        problems.append(concat({text("blackboard."), to_str(k), text(" は "), board_type,
                                                text(" の黒板では null でなければなりません")}));
            }
        }
    }

    if (has(r, K("gps"))) {
        py::object gps = get(r, K("gps"));
        if (!gps.is_none()) {
            py::object gps_fields = n.get(N_GPS_FIELDS);
            bool exact = false;
            if (is_dict(gps)) {
                PyObject* keys = PySet_New(gps.ptr());
                if (keys == nullptr) throw_current();
                py::object own_keys = py::reinterpret_steal<py::object>(keys);
                PyObject* wanted = PySet_New(gps_fields.ptr());
                if (wanted == nullptr) throw_current();
                exact = compare(own_keys, py::reinterpret_steal<py::object>(wanted), Py_EQ);
            }
            if (!exact) {
                problems.append(text("gps が {lat, lon, acc_m} ちょうどのオブジェクトでも null でもありません"));
            } else {
                py::object decimal = n.get(N_DECIMAL);
                for (py::handle k : gps_fields) {
                    py::object v = get(gps, k);
                    if (!is_text(v) || !fullmatches(decimal, v))
                        problems.append(concat({text("gps."), to_str(k), text(" が10進の文字列ではありません")}));
                }
            }
        }
    }

    if (has(r, K("prev_record_sha256")) && is_exact_int(seq)) {
        py::object prev = get(r, K("prev_record_sha256"));
        if (compare(seq, py::int_(1), Py_EQ)) {
            if (!prev.is_none()) problems.append(text("seq=1 なのに prev_record_sha256 が null ではありません"));
        } else if (compare(seq, py::int_(1), Py_GT) && !predicate(n, N_hex64_strict, hex64_strict, prev)) {
            problems.append(text("prev_record_sha256 が64桁の16進小文字ではありません（seq>1 は必須）"));
        }
    }
    if (has(r, K("sig")) && !is_text(get(r, K("sig"))))
        problems.append(text("sig が文字列（base64）ではありません"));
    return pair(problems, warnings);
}

py::object structure_3(Names& n, py::handle r) {
    py::tuple own3 = py::make_tuple(K("point_uuid"), K("human_id_written"), K("step_id"));
    py::dict copy;
    if (PyDict_CheckExact(r.ptr())) {
        PyObject *k, *v;
        Py_ssize_t pos = 0;
        while (PyDict_Next(r.ptr(), &pos, &k, &v)) {
            int in = PySequence_Contains(own3.ptr(), k);
            if (in < 0) throw_current();
            if (!in && PyDict_SetItem(copy.ptr(), k, v) < 0) throw_current();
        }
    } else {
        for (py::handle item : py::reinterpret_borrow<py::object>(r).attr("items")()) {
            py::tuple kv = unpack_exact(item, 2);
            int in = PySequence_Contains(own3.ptr(), kv[0].ptr());
            if (in < 0) throw_current();
            if (!in) copy[kv[0]] = kv[1];
        }
    }
    copy[K("profile")] = n.get(N_CAPTURE_PROFILE_2);

    py::object base = n.own(N_capture_structure_2) ? structure_2(n, copy) : call(n.get(N_capture_structure_2), {copy});
    py::list parts = unpack_exact(base, 2);
    py::object problems = parts[0];
    auto add = [&](const char* t) { problems.attr("append")(text(t)); };

    if (!has(r, K("point_uuid")) || !has(r, K("human_id_written")) || !has(r, K("step_id")))
        add("撮影地点・表示ID・工程の必須項目がありません");
    py::object point = get(r, K("point_uuid"));
    py::object human_id = get(r, K("human_id_written"));
    py::object step = get(r, K("step_id"));

    if (!point.is_none() && (!is_text(point) || !fullmatches(n.get(N_PROJECT_ID), point)))
        add("point_uuid が小文字UUIDでも null でもありません");
    if (!is_text(human_id) || PyUnicode_GET_LENGTH(human_id.ptr()) > kHumanIdMax || contains_nul(human_id))
        add("human_id_written が32文字以内の文字列ではありません");
    if (point.is_none() && truthy(human_id)) add("地点なしの表示IDは空文字です");
    if (!point.is_none() && !truthy(human_id)) add("撮影地点には表示IDが必要です");
    if (!step.is_none()) {
        bool ok = false;
        if (is_exact_int(step)) {
            int overflow = 0;
            long long s = PyLong_AsLongLongAndOverflow(step.ptr(), &overflow);
            ok = overflow == 0 && s >= 1 && s <= kMaxSafeInteger;
        }
        if (!ok) add("step_id が正の安全な整数でも null でもありません");
    }
    return base;
}

py::object structure(Names& n, py::handle r) {
    py::object profile = get(r, K("profile"));
    if (compare(profile, n.get(N_CAPTURE_PROFILE_3), Py_EQ))
        return n.own(N_capture_structure_3) ? structure_3(n, r) : call(n.get(N_capture_structure_3), {r});
    if (compare(profile, n.get(N_CAPTURE_PROFILE_2), Py_EQ))
        return n.own(N_capture_structure_2) ? structure_2(n, r) : call(n.get(N_capture_structure_2), {r});
    return structure_1(n, r);
}

}  // namespace vantiro::authenticity::capture

namespace vantiro::authenticity {
namespace {

py::tuple texts(std::initializer_list<const char*> items) {
    py::tuple t(items.size());
    std::size_t i = 0;
    for (const char* s : items) t[i++] = py::str(s);
    return t;
}

}  // namespace

void bind_capture_fields(py::module_ m) {
    m.attr("_CAPTURE_FIELDS") =
        texts({"profile", "alg", "device_key_id", "device_pubkey_spki", "seq", "captured_at", "original_sha256",
               "composite_sha256", "blackboard", "gps", "prev_record_sha256", "sig"});
    m.attr("_BLACKBOARD_FIELDS") = texts({"project_name", "work_type", "station", "design_dim", "measured_dim",
                                          "sketch_sha256", "remarks", "date"});
}

void bind_capture_fields_2(py::module_ m) {
    py::object fields = m.attr("_CAPTURE_FIELDS");
    m.attr("_CAPTURE_FIELDS_2") = fields + texts({"project_id"});
    m.attr("_BLACKBOARD_FIELDS_2") =
        texts({"board_type", "project_name", "work_type", "station", "remarks", "design_dim", "measured_dim",
               "contractor", "inspector", "material_name", "material_spec", "material_quantity", "material_supplier",
               "sketch_sha256", "date"});
    py::dict null_when;
    null_when["standard"] = texts({"material_name", "material_spec", "material_quantity", "material_supplier"});
    null_when["material"] = texts({"station", "remarks", "design_dim", "measured_dim", "contractor"});
    m.attr("_BB2_NULL_WHEN") = null_when;
    m.attr("_BB2_STR_MAX") = py::int_(300);
}

void bind_capture_structure(py::module_ m) {
    Def(m, "_capture_structure", [](Call& c) -> py::object {
        capture::Names n(c);
        return capture::structure(n, c[0]);
    })
        .arg("record", "dict")
        .returns("tuple[list[str], list[str]]")
        .bind();
}

void bind_capture_structure_2_3(py::module_ m) {
    Def(m, "_capture_structure_2", [](Call& c) -> py::object {
        capture::Names n(c);
        return capture::structure_2(n, c[0]);
    })
        .arg("record", "dict")
        .returns("tuple[list[str], list[str]]")
        .bind();
    Def(m, "_capture_structure_3", [](Call& c) -> py::object {
        capture::Names n(c);
        return capture::structure_3(n, c[0]);
    })
        .arg("record", "dict")
        .returns("tuple[list[str], list[str]]")
        .bind();
}

}  // namespace vantiro::authenticity
