// Device chain verification: set aside what cannot be read or does not
// verify, group the rest by device and sequence number, and report gaps,
// forks, broken links and capture times that go back, with a note filed
// under the record hash of each record concerned.
//
// The signature and hash work stays native with one parsed key per distinct
// device key; the Python result records are built at the end.
#include "capture.h"

#include "vantiro/errors.h"
#include "vantiro/function.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"
#include "vantiro/record.h"

#include <optional>
#include <vector>

namespace vantiro::authenticity::capture {
namespace {

py::object sub(py::handle a, py::handle b) {
    PyObject* r = PyNumber_Subtract(a.ptr(), b.ptr());
    if (r == nullptr) throw_current();
    return py::reinterpret_steal<py::object>(r);
}

py::object add(py::handle a, py::handle b) {
    PyObject* r = PyNumber_Add(a.ptr(), b.ptr());
    if (r == nullptr) throw_current();
    return py::reinterpret_steal<py::object>(r);
}

py::object prefix8(py::handle kid) {
    PyObject* r = PySequence_GetSlice(kid.ptr(), 0, 8);
    if (r == nullptr) throw_current();
    return py::reinterpret_steal<py::object>(r);
}

// "{first}" or "{first}〜{last}".
py::str run_text(py::handle first, py::handle last) {
    if (compare(first, last, Py_EQ)) return to_str(first);
    return concat({to_str(first), text("〜"), to_str(last)});
}

void list_append(py::handle list, py::handle item) {
    if (PyList_Append(list.ptr(), item.ptr()) < 0) throw_current();
}

// One record filed in a chain: its hash and the two members the chain
// passes read (the record itself is not kept).
struct Filed {
    py::object hash;
    py::object prev;          // "prev_record_sha256", None when missing
    py::object captured_at;   // "captured_at", None when missing
};

// A device's records: sequence number -> records by hash, in filing order.
struct Device {
    py::object kid;
    py::dict by_seq;   // seq -> dict(hash -> (prev, captured_at))
};

// Microseconds of a timedelta (clamped to the 64-bit range).
Instant timedelta_micros(py::handle delta) {
    __int128 total = static_cast<__int128>(to_ll(delta.attr("days"))) * 86400 * kMicrosPerSecond +
                     static_cast<__int128>(to_ll(delta.attr("seconds"))) * kMicrosPerSecond +
                     to_ll(delta.attr("microseconds"));
    if (total > INT64_MAX) return INT64_MAX;
    if (total < INT64_MIN) return INT64_MIN;
    return static_cast<Instant>(total);
}

class ChainRun {
public:
    ChainRun(Call& c) : c_(c), names_(c) {}

    py::object run(py::handle records) {
        result_ = call(c_.global("ChainVerification"), {});
        note_ = result_.attr("_note");
        py::object invalid = result_.attr("invalid");
        bool native = names_.own(N_verify_capture);
        std::size_t i = 0;
        for (py::handle element : py::iter(py::reinterpret_borrow<py::object>(records))) {
            ++i;
            py::object rec = py::reinterpret_borrow<py::object>(element);
            py::str number(std::to_string(i));
            if (is_text_or_bytes(rec)) {
                try {
                    rec = names_.own(N_parse_record) ? parse_record(c_, rec) : call(names_.get(N_parse_record), {rec});
                } catch (py::error_already_set& e) {
                    py::object error;
                    if (!catch_value_error(e, &error)) throw;
                    list_append(invalid, concat({text("記録"), number, text(": 読み取れません（"), to_str(error), text("）")}));
                    continue;
                }
            }
            if (is_mapping(rec)) rec = py::reinterpret_borrow<py::object>((PyObject*)&PyDict_Type)(rec);

            bool sig_ok, structure_ok;
            py::object kid, seq, hash, problems;
            if (native) {
                Verification v;
                v.problems = py::list();
                v.warnings = py::list();
                VerifyInput in{rec, py::none(), py::none(), false, py::none()};
                verify(names_, in, v, keys_);
                sig_ok = v.sig_ok_b;
                structure_ok = v.structure_ok_b;
                kid = v.device_key_id ? v.device_key_id : py::object(text(""));
                seq = v.seq ? v.seq : py::object(py::none());
                hash = v.record_sha256 ? v.record_sha256 : py::object(text(""));
                problems = v.problems;
            } else {
                py::object v = call(names_.get(N_verify_capture), {rec});
                sig_ok = truthy(v.attr("sig_ok"));
                structure_ok = truthy(v.attr("structure_ok"));
                kid = v.attr("device_key_id");
                seq = v.attr("seq");
                hash = v.attr("record_sha256");
                problems = v.attr("problems");
            }
            if (!sig_ok || !structure_ok) {
                py::object k8 = prefix8(kid);
                if (!truthy(k8)) k8 = text("?");
                PyObject* joined = PyUnicode_Join(key("／"), problems.ptr());
                if (joined == nullptr) throw_current();
                py::object reasons = py::reinterpret_steal<py::object>(joined);
                if (!truthy(reasons)) reasons = text("不正な記録");
                list_append(invalid, concat({text("記録"), number, text("（端末 "), to_str(k8), text(" 連番 "), to_str(seq),
                                             text("）: "), reasons}));
                continue;
            }
            file(kid, seq, hash, rec);
        }

        py::object devices = result_.attr("devices");
        for (Device& d : devices_) devices[d.kid] = chain_of(d);
        return result_;
    }

private:
    void file(const py::object& kid, const py::object& seq, const py::object& hash, const py::object& rec) {
        PyObject* index = PyDict_GetItemWithError(device_index_.ptr(), kid.ptr());
        if (index == nullptr && PyErr_Occurred()) throw_current();
        std::size_t at;
        if (index == nullptr) {
            at = devices_.size();
            devices_.push_back(Device{kid, py::dict()});
            device_index_[kid] = py::int_(at);
        } else {
            at = PyLong_AsSize_t(index);
        }
        py::dict& by_seq = devices_[at].by_seq;
        PyObject* bucket = PyDict_GetItemWithError(by_seq.ptr(), seq.ptr());
        if (bucket == nullptr) {
            if (PyErr_Occurred()) throw_current();
            py::dict fresh;
            by_seq[seq] = fresh;
            bucket = fresh.ptr();
        }
        // The same record twice replaces its entry and keeps its place.
        py::tuple kept = py::make_tuple(get(rec, K("prev_record_sha256")), get(rec, K("captured_at")));
        if (PyDict_SetItem(bucket, hash.ptr(), kept.ptr()) < 0) throw_current();
    }

    void note(const py::object& hash, const char* severity, const char* kind, const py::object& text_) {
        call(note_, {hash, c_.global(severity), text(kind), text_});
    }

    static std::vector<Filed> filed_at(const py::dict& by_seq, py::handle seq) {
        std::vector<Filed> out;
        py::dict bucket = py::reinterpret_borrow<py::dict>(by_seq[seq]);
        for (auto item : bucket) {
            py::tuple kept = py::reinterpret_borrow<py::tuple>(item.second);
            out.push_back(Filed{py::reinterpret_borrow<py::object>(item.first), kept[0], kept[1]});
        }
        return out;
    }

    // The capture time of a record as an instant, or none.
    std::optional<Instant> captured_at(const py::object& value) {
        if (names_.own(N_parse_iso)) return parse_iso_instant(value);
        py::object when = call(names_.get(N_parse_iso), {value});
        if (when.is_none()) return std::nullopt;
        return datetime_instant(when);
    }

    py::object chain_of(Device& d) {
        py::list seqs(d.by_seq.attr("keys")());
        if (PyList_Sort(seqs.ptr()) < 0) throw_current();
        std::vector<std::vector<Filed>> filed;
        for (py::handle s : seqs) filed.push_back(filed_at(d.by_seq, s));
        py::list gaps, forks, breaks, order;
        py::int_ one(1);
        std::size_t count = filed.size();

        // Gaps: each run of missing numbers once, whatever its length.
        py::object expected = one;
        for (std::size_t i = 0; i < count; ++i) {
            py::handle s = seqs[i];
            if (compare(s, expected, Py_GT)) {
                py::object last = sub(s, one);
                gaps.append(py::make_tuple(expected, last));
                py::object t = concat({text("直前の連番 "), run_text(expected, last), text("（"), to_str(sub(s, expected)),
                                       text("枚）が取込先PCにありません（端末で削除または未転送）")});
                for (Filed& f : filed[i]) note(f.hash, "_NOTE", "gap", t);
            }
            expected = add(s, one);
        }
        // Forks: two or more different records under one number.
        for (std::size_t i = 0; i < count; ++i) {
            if (filed[i].size() < 2) continue;
            py::handle s = seqs[i];
            forks.append(s);
            py::object t = concat({text("同じ端末・同じ連番（"), to_str(s), text("）に内容の異なる記録があります（差し替えの可能性）")});
            for (Filed& f : filed[i]) note(f.hash, "_SUSPECT", "fork", t);
        }
        // Breaks: a record that links to no record of the number before it
        // (tested only where that number is present).
        for (std::size_t i = 1; i < count; ++i) {
            py::handle s = seqs[i];
            if (compare(s, one, Py_EQ) || !compare(sub(s, one), seqs[i - 1], Py_EQ)) continue;
            bool listed = false;
            for (Filed& f : filed[i]) {
                bool linked = false;
                for (Filed& p : filed[i - 1])
                    if (compare(f.prev, p.hash, Py_EQ)) {
                        linked = true;
                        break;
                    }
                if (linked) continue;
                if (!listed) {
                    breaks.append(s);
                    listed = true;
                }
                note(f.hash, "_SUSPECT", "break", text("直前の撮影記録と連結しません（直前の記録の差し替えの可能性）"));
            }
        }
        // Time order against the latest time of the nearest lower number that
        // had a readable time, with the clocks' tolerance.
        Instant tolerance = timedelta_micros(c_.global("CLOCK_TOLERANCE"));
        std::optional<Instant> latest;
        for (std::size_t i = 0; i < count; ++i) {
            std::vector<std::optional<Instant>> times;
            for (Filed& f : filed[i]) times.push_back(captured_at(f.captured_at));
            if (latest) {
                bool listed = false;
                for (std::size_t j = 0; j < times.size(); ++j) {
                    if (!times[j]) continue;
                    // t < latest - tolerance, without overflow
                    if (static_cast<__int128>(*times[j]) + tolerance >= static_cast<__int128>(*latest)) continue;
                    if (!listed) {
                        order.append(seqs[i]);
                        listed = true;
                    }
                    note(filed[i][j].hash, "_SUSPECT", "order",
                         text("撮影日時が撮影順（連番）と逆行しています（端末時計の変更・ずれの可能性）"));
                }
            }
            std::optional<Instant> newest;
            for (auto& t : times)
                if (t && (!newest || *t > *newest)) newest = t;
            if (newest) latest = newest;
        }
        return call(c_.global("DeviceChain"), {d.kid, seqs, gaps, forks, breaks, order});
    }

    Call& c_;
    Names names_;
    KeyMemo keys_;
    py::object result_, note_;
    std::vector<Device> devices_;
    py::dict device_index_;
};

// --- DeviceChain -----------------------------------------------------------

py::object chain_ok(Call& c) {
    py::handle self = c[0];
    for (const char* f : {"gaps", "forks", "breaks", "order"})
        if (truthy(self.attr(f))) return py::bool_(false);
    return py::bool_(true);
}

py::object chain_missing_count(Call& c) {
    py::object total = py::int_(0);
    for (py::handle g : c[0].attr("gaps")) {
        py::list pair = unpack_exact(g, 2);
        total = add(total, add(sub(pair[1], pair[0]), py::int_(1)));
    }
    return total;
}

py::object chain_problems(Call& c) {
    py::handle self = c[0];
    py::object k = to_str(prefix8(self.attr("device_key_id")));
    py::str head = concat({text("端末 "), k, text(": 連番 ")});
    py::list lines;
    for (py::handle g : self.attr("gaps")) {
        py::list pair = unpack_exact(g, 2);
        py::object count = add(sub(pair[1], pair[0]), py::int_(1));
        lines.append(concat({head, run_text(pair[0], pair[1]), text(" が欠番（"), to_str(count),
                             text("枚・端末で削除または未転送）")}));
    }
    for (py::handle s : self.attr("forks"))
        lines.append(concat({head, to_str(s), text(" に内容の異なる記録が複数あります（差し替えの可能性）")}));
    for (py::handle s : self.attr("breaks"))
        lines.append(concat({head, to_str(s), text(" が直前の記録と連結しません")}));
    for (py::handle s : self.attr("order"))
        lines.append(concat({head, to_str(s), text(" の撮影日時が直前より前に戻っています")}));
    return lines;
}

// --- ChainVerification -----------------------------------------------------

py::object verification_ok(Call& c) {
    py::handle self = c[0];
    if (truthy(self.attr("invalid"))) return py::bool_(false);
    for (py::handle d : self.attr("devices").attr("values")())
        if (!truthy(d.attr("ok"))) return py::bool_(false);
    return py::bool_(true);
}

py::object verification_problems(Call& c) {
    py::handle self = c[0];
    py::list lines;
    for (py::handle line : self.attr("invalid")) lines.append(line);
    for (py::handle d : self.attr("devices").attr("values")())
        for (py::handle line : d.attr("problems")) lines.append(line);
    return lines;
}

py::object verification_note(Call& c) {
    py::object notes = c[0].attr("notes");
    py::object entries = notes.attr("setdefault")(c[1], py::list());
    entries.attr("append")(py::make_tuple(c[2], c[3], c[4]));
    return py::none();
}

py::object verify_capture_chain(Call& c) {
    ChainRun run(c);
    return run.run(c[0]);
}

}  // namespace
}  // namespace vantiro::authenticity::capture

namespace vantiro::authenticity {

void bind_chain(py::module_ m) {
    using namespace capture;
    py::object property = py::module_::import("builtins").attr("property");
    py::object list_type = py::reinterpret_borrow<py::object>((PyObject*)&PyList_Type);
    py::object dict_type = py::reinterpret_borrow<py::object>((PyObject*)&PyDict_Type);
    auto prop = [&](const char* cls, const char* name, Impl impl, const char* returns, const char* doc) {
        std::string qual = std::string(cls) + "." + name;
        return py::make_tuple(
            name, property(Def(m, name, impl).arg("self").returns(returns).qualname(qual).doc(doc).make()));
    };

    RecordOptions chain_options;
    chain_options.dataclass_fn = m.attr("dataclass");
    chain_options.field_fn = m.attr("field");
    chain_options.extra.append(prop("DeviceChain", "ok", chain_ok, "bool",
                                    "Whether the device's chain has no gap, fork, break or disorder."));
    chain_options.extra.append(prop("DeviceChain", "missing_count", chain_missing_count, "int",
                                    "How many sequence numbers the gaps leave out."));
    chain_options.extra.append(prop("DeviceChain", "problems", chain_problems, "list[str]",
                                    "The chain's gaps, forks, breaks and disorder as Japanese texts."));
    m.attr("DeviceChain") = make_record(m, "DeviceChain",
                                        {{"device_key_id", "str", std::nullopt, {}},
                                         {"seqs", "list[int]", std::nullopt, list_type},
                                         {"gaps", "list[tuple[int, int]]", std::nullopt, list_type},
                                         {"forks", "list[int]", std::nullopt, list_type},
                                         {"breaks", "list[int]", std::nullopt, list_type},
                                         {"order", "list[int]", std::nullopt, list_type}},
                                        chain_options);

    RecordOptions result_options;
    result_options.dataclass_fn = m.attr("dataclass");
    result_options.field_fn = m.attr("field");
    result_options.extra.append(prop("ChainVerification", "ok", verification_ok, "bool",
                                     "Whether every record verified and every device's chain is whole."));
    result_options.extra.append(prop("ChainVerification", "problems", verification_problems, "list[str]",
                                     "The invalid records and every chain problem, as Japanese texts."));
    result_options.extra.append(py::make_tuple("_note", Def(m, "_note", verification_note)
                                                            .arg("self")
                                                            .arg("rec_hash", "str")
                                                            .arg("severity", "str")
                                                            .arg("kind", "str")
                                                            .arg("text", "str")
                                                            .returns("None")
                                                            .qualname("ChainVerification._note")
                                                            .make()));
    m.attr("ChainVerification") =
        make_record(m, "ChainVerification",
                    {{"devices", "dict[str, DeviceChain]", std::nullopt, dict_type},
                     {"invalid", "list[str]", std::nullopt, list_type},
                     {"notes", "dict[str, list[tuple[str, str, str]]]", std::nullopt, dict_type}},
                    result_options);

    Def(m, "verify_capture_chain", verify_capture_chain)
        .arg("records", "Iterable[Any]")
        .returns("ChainVerification")
        .doc("Verifies each device's chain of capture records: sequence, links to the previous record and signatures.")
        .bind();
}

}  // namespace vantiro::authenticity
