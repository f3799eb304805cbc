// Device chain verification: set aside what cannot be read or does not
// verify, group the rest by device and sequence number, and report gaps,
// forks, broken links and capture times that go back, with a note filed
// under the record hash of each record concerned.
//
// Everything that touches a record runs on the calling thread with the GIL
// held; what a record leaves for later is its record hash and its signature
// check, plain native work with one parsed key per distinct device key. A
// large input hands those to worker threads in batches (the chain has no
// order of its own to keep while checking: every record is checked alone),
// and the outcomes are filed strictly in input order, so the result is the
// one the calling thread alone gives. The Python result records are built
// at the end.
#include "capture.h"

#include "vantiro/errors.h"
#include "vantiro/function.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"
#include "vantiro/record.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace vantiro::authenticity::capture {
namespace {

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

// Worker threads start once an input has shown this many signature checks;
// an input with fewer runs them on the calling thread, where starting
// threads would cost more than they save (measured: a few tens).
constexpr std::size_t kThreadedChecks = 32;
// Checks are handed to the workers in batches of this many.
constexpr std::size_t kBatchChecks = 8;
// A batch is also handed on once it holds this many entries without checks
// (set-aside elements), so that they need not wait for checks to come.
constexpr std::size_t kBatchEntries = 256;
// Batches in flight per worker thread before the reader waits for the
// oldest: enough to keep every thread busy, bounded in memory.
constexpr std::size_t kBatchesPerThread = 8;
// ... and at least this many, so that a worker stays busy while the calling
// thread waits for a core of a busy machine.
constexpr std::size_t kMinBatchesInFlight = 64;

// One element of the input from its reading to its filing.
struct Entry {
    py::object number;       // its position, counted from 1, as text
    py::object unreadable;   // the error text of a JSON text that was refused
    py::object record;       // the verified copy
    Verification v;          // filled by the module's own verification
    Deferred deferred;       // its signature check, when handed back
    std::ptrdiff_t check = -1;   // the check's place in its batch
    // What the chain reads of the verification.
    bool sig_ok = false, structure_ok = false;
    py::object kid, seq, hash, problems;
};

struct Batch : CheckPool::Batch {
    std::vector<Entry> entries;
};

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

// A device's numbers in ascending order, each with the records filed
// under it.
struct Numbers {
    py::list seqs;
    std::vector<py::object> values;          // the same numbers, held
    std::vector<std::vector<Filed>> filed;   // records per number
};

class ChainRun {
public:
    explicit ChainRun(Call& c) : c_(c), names_(c) {}

    py::object run(py::handle records) {
        start_result();
        read_records(records);
        py::object devices = result_.attr("devices");
        for (Device& d : devices_) devices[d.kid] = chain_of(d);
        return result_;
    }

private:
    // --- Reading: every element verified, filed in input order -------------

    void start_result() {
        result_ = call(c_.global("ChainVerification"), {});
        note_ = result_.attr("_note");
        invalid_ = result_.attr("invalid");
        own_verify_ = names_.own(N_verify_capture);
        own_parse_ = names_.own(N_parse_record);
        current_ = std::make_unique<Batch>();
    }

    // Each element is read and verified on the calling thread; the signature
    // checks that the verification hands back run in batches, on worker
    // threads once there are enough of them, and every result is filed in
    // input order.
    void read_records(py::handle records) {
        std::size_t i = 0;
        for (py::handle element : py::iter(py::reinterpret_borrow<py::object>(records))) {
            Entry entry = read(++i, element);
            if (entry.deferred.pending) {
                entry.check = static_cast<std::ptrdiff_t>(current_->checks.size());
                current_->checks.push_back(std::move(entry.deferred.check));
            }
            current_->entries.push_back(std::move(entry));
            if (current_->checks.size() >= kBatchChecks || current_->entries.size() >= kBatchEntries) dispatch();
        }
        dispatch(true);
        while (!in_flight_.empty()) settle_oldest(true);
    }

    // Parse, copy and verify one element, up to its signature check.
    Entry read(std::size_t i, py::handle element) {
        Entry e;
        e.number = py::str(std::to_string(i));
        py::object rec = py::reinterpret_borrow<py::object>(element);
        bool parsed_here = false;
        if (is_text_or_bytes(rec)) {
            try {
                rec = own_parse_ ? parse_record(c_, rec, &own_json_, &member_names_) : call(names_.get(N_parse_record), {rec});
                parsed_here = own_parse_;
            } catch (py::error_already_set& err) {
                py::object error;
                if (!catch_value_error(err, &error)) throw;
                e.unreadable = to_str(error);
                return e;
            }
        }
        // The record is verified and filed as a plain copy, so the caller's
        // mapping is never handed on. A dict that the module's own reader
        // just made is nobody else's: it serves as it is.
        if (PyDict_CheckExact(rec.ptr())) {
            if (!parsed_here) rec = steal(PyDict_Copy(rec.ptr()));
        } else if (is_mapping(rec)) {
            rec = py::reinterpret_borrow<py::object>((PyObject*)&PyDict_Type)(rec);
        }
        e.record = rec;
        if (own_verify_) {
            // The chain reads no warnings, and most records have no problem:
            // the verification fills two working lists, and an entry keeps a
            // copy of its problems only when there are any.
            e.v.problems = work_problems_;
            e.v.warnings = work_warnings_;
            VerifyInput in{rec, py::none(), py::none(), false, py::none()};
            verify(names_, in, e.v, keys_, &e.deferred);
            e.v.problems = take_all(work_problems_);
            take_all(work_warnings_);
            e.v.warnings = py::object();
            if (!e.deferred.pending) take_verification(e);
        } else {
            py::object v = call(names_.get(N_verify_capture), {rec});
            e.sig_ok = truthy(v.attr("sig_ok"));
            e.structure_ok = truthy(v.attr("structure_ok"));
            e.kid = v.attr("device_key_id");
            e.seq = v.attr("seq");
            e.hash = v.attr("record_sha256");
            e.problems = v.attr("problems");
        }
        return e;
    }

    // The items of a working list as a new list (null when there are none);
    // the working list is left empty.
    static py::object take_all(py::list& work) {
        Py_ssize_t n = PyList_GET_SIZE(work.ptr());
        if (n == 0) return py::object();
        py::object items = steal(PyList_GetSlice(work.ptr(), 0, n));
        if (PyList_SetSlice(work.ptr(), 0, PyList_GET_SIZE(work.ptr()), nullptr) < 0) throw_current();
        return items;
    }

    static void take_verification(Entry& e) {
        Verification& v = e.v;
        e.sig_ok = v.sig_ok_b;
        e.structure_ok = v.structure_ok_b;
        e.kid = v.device_key_id ? v.device_key_id : py::object(text(""));
        e.seq = v.seq ? v.seq : py::object(py::none());
        e.hash = v.record_sha256 ? v.record_sha256 : py::object(text(""));
        e.problems = v.problems ? v.problems : py::object(py::list());
    }

    unsigned worker_count() {
        py::object n = c_.global("os").attr("cpu_count")();
        long long count = n.is_none() ? 1 : to_ll(n);
        return static_cast<unsigned>(std::clamp<long long>(count, 1, 256));
    }

    // Hands the batch being filled on. Until the input has shown enough
    // checks for the workers, batches wait; the end of a small input runs
    // them on the calling thread.
    void dispatch(bool last = false) {
        std::unique_ptr<Batch> batch = std::move(current_);
        current_ = std::make_unique<Batch>();
        if (!pool_) {
            held_checks_ += batch->checks.size();
            held_entries_ += batch->entries.size();
            held_.push_back(std::move(batch));
            if (held_checks_ >= kThreadedChecks) {
                start_workers();
            } else if (last || held_entries_ >= kBatchEntries) {
                run_held();
                return;
            } else {
                return;
            }
        } else {
            pool_->submit(batch.get());
            in_flight_.push_back(std::move(batch));
        }
        // A KeyboardInterrupt stops the call between batches.
        if (PyErr_CheckSignals() < 0) throw_current();
        while (!in_flight_.empty() && pool_->done(in_flight_.front().get())) settle_oldest(false);
        while (in_flight_.size() > std::max(kBatchesPerThread * threads_, kMinBatchesInFlight)) settle_oldest(true);
    }

    void start_workers() {
        threads_ = worker_count();
        pool_ = std::make_unique<CheckPool>(threads_);
        for (std::unique_ptr<Batch>& held : held_) {
            pool_->submit(held.get());
            in_flight_.push_back(std::move(held));
        }
        held_.clear();
    }

    // The held batches' checks on the calling thread, then their filing.
    void run_held() {
        {
            py::gil_scoped_release nogil;
            for (std::unique_ptr<Batch>& batch : held_)
                for (SignatureCheck& check : batch->checks) run_check(check, keys_.contexts());
        }
        std::deque<std::unique_ptr<Batch>> done = std::move(held_);
        held_.clear();
        held_checks_ = held_entries_ = 0;
        for (std::unique_ptr<Batch>& batch : done) settle(*batch);
    }

    // Files the oldest batch in flight, waiting for it when `wait` (without
    // the GIL, and stopping for a KeyboardInterrupt).
    void settle_oldest(bool wait) {
        Batch* batch = in_flight_.front().get();
        if (wait) {
            for (;;) {
                bool done;
                {
                    py::gil_scoped_release nogil;
                    done = pool_->wait(batch, 20);
                }
                if (done) break;
                if (PyErr_CheckSignals() < 0) throw_current();
            }
        }
        settle(*batch);
        in_flight_.pop_front();
    }

    // The outcomes of a batch whose checks ran, filed in input order.
    void settle(Batch& batch) {
        for (Entry& e : batch.entries) {
            if (e.check >= 0) {
                e.deferred.check = std::move(batch.checks[static_cast<std::size_t>(e.check)]);
                finish_deferred(e.v, e.deferred);
                take_verification(e);
            }
            file_entry(e);
        }
    }

    void file_entry(Entry& e) {
        if (e.unreadable) {
            list_append(invalid_, concat({text("記録"), e.number, text(": 読み取れません（"), e.unreadable, text("）")}));
            return;
        }
        if (!e.sig_ok || !e.structure_ok) {
            py::object k8 = prefix8(e.kid);
            if (!truthy(k8)) k8 = text("?");
            py::object reasons = steal(PyUnicode_Join(key("／"), e.problems.ptr()));
            if (!truthy(reasons)) reasons = text("不正な記録");
            list_append(invalid_, concat({text("記録"), e.number, text("（端末 "), to_str(k8), text(" 連番 "),
                                          to_str(e.seq), text("）: "), reasons}));
            return;
        }
        file(e.kid, e.seq, e.hash, e.record);
    }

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
        // The table is held, not borrowed: reading the record's members may
        // run code of its keys.
        py::dict by_seq = devices_[at].by_seq;
        PyObject* found = PyDict_GetItemWithError(by_seq.ptr(), seq.ptr());
        if (found == nullptr && PyErr_Occurred()) throw_current();
        py::object bucket = found ? py::reinterpret_borrow<py::object>(found) : py::object(py::dict());
        if (!found && PyDict_SetItem(by_seq.ptr(), seq.ptr(), bucket.ptr()) < 0) throw_current();
        // The same record twice replaces its entry and keeps its place.
        py::tuple kept = py::make_tuple(get(rec, K("prev_record_sha256")), get(rec, K("captured_at")));
        if (PyDict_SetItem(bucket.ptr(), hash.ptr(), kept.ptr()) < 0) throw_current();
    }

    // --- The chain of one device: gaps, forks, broken links, time order -----

    py::object chain_of(Device& d) {
        Numbers numbers = numbers_of(d);
        py::list gaps = find_gaps(numbers);
        py::list forks = find_forks(numbers);
        py::list breaks = find_breaks(numbers);
        py::list order = find_order(numbers);
        return call(c_.global("DeviceChain"), {d.kid, numbers.seqs, gaps, forks, breaks, order});
    }

    static Numbers numbers_of(Device& d) {
        Numbers out;
        out.seqs = py::list(d.by_seq.attr("keys")());
        if (PyList_Sort(out.seqs.ptr()) < 0) throw_current();
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(out.seqs.ptr()); ++i)
            out.values.push_back(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(out.seqs.ptr(), i)));
        for (const py::object& s : out.values) {
            std::vector<Filed> filed;
            py::dict bucket = py::reinterpret_borrow<py::dict>(d.by_seq[s]);
            for (auto item : bucket) {
                py::tuple kept = py::reinterpret_borrow<py::tuple>(item.second);
                filed.push_back(Filed{py::reinterpret_borrow<py::object>(item.first), kept[0], kept[1]});
            }
            out.filed.push_back(std::move(filed));
        }
        return out;
    }

    // Each run of missing numbers once, whatever its length.
    py::list find_gaps(Numbers& t) {
        py::list gaps;
        py::int_ one(1);
        py::object expected = one;
        for (std::size_t i = 0; i < t.values.size(); ++i) {
            const py::object& s = t.values[i];
            if (compare(s, expected, Py_GT)) {
                py::object last = py_sub(s, one);
                gaps.append(py::make_tuple(expected, last));
                py::object t_ = concat({text("直前の連番 "), run_text(expected, last), text("（"), to_str(py_sub(s, expected)),
                                        text("枚）が取込先PCにありません（端末で削除または未転送）")});
                for (Filed& f : t.filed[i]) note(f.hash, "_NOTE", "gap", t_);
            }
            expected = py_add(s, one);
        }
        return gaps;
    }

    // Two or more different records under one number.
    py::list find_forks(Numbers& t) {
        py::list forks;
        for (std::size_t i = 0; i < t.values.size(); ++i) {
            if (t.filed[i].size() < 2) continue;
            const py::object& s = t.values[i];
            forks.append(s);
            py::object t_ = concat({text("同じ端末・同じ連番（"), to_str(s), text("）に内容の異なる記録があります（差し替えの可能性）")});
            for (Filed& f : t.filed[i]) note(f.hash, "_SUSPECT", "fork", t_);
        }
        return forks;
    }

    // A record that links to no record of the number before it (tested only
    // where that number is present).
    py::list find_breaks(Numbers& t) {
        py::list breaks;
        py::int_ one(1);
        for (std::size_t i = 1; i < t.values.size(); ++i) {
            const py::object& s = t.values[i];
            if (compare(s, one, Py_EQ) || !compare(py_sub(s, one), t.values[i - 1], Py_EQ)) continue;
            bool listed = false;
            for (Filed& f : t.filed[i]) {
                if (links(f, t.filed[i - 1])) continue;
                if (!listed) {
                    breaks.append(s);
                    listed = true;
                }
                note(f.hash, "_SUSPECT", "break", text("直前の撮影記録と連結しません（直前の記録の差し替えの可能性）"));
            }
        }
        return breaks;
    }

    static bool links(const Filed& f, const std::vector<Filed>& before) {
        for (const Filed& p : before)
            if (compare(f.prev, p.hash, Py_EQ)) return true;
        return false;
    }

    // Time order against the latest time of the nearest lower number that
    // had a readable time, with the clocks' tolerance.
    py::list find_order(Numbers& t) {
        py::list order;
        Instant tolerance = timedelta_micros(c_.global("CLOCK_TOLERANCE"));
        std::optional<Instant> latest;
        for (std::size_t i = 0; i < t.values.size(); ++i) {
            std::vector<std::optional<Instant>> times;
            for (Filed& f : t.filed[i]) times.push_back(captured_at(f.captured_at));
            if (latest) {
                bool listed = false;
                for (std::size_t j = 0; j < times.size(); ++j) {
                    if (!times[j]) continue;
                    // t < latest - tolerance, without overflow
                    if (static_cast<__int128>(*times[j]) + tolerance >= static_cast<__int128>(*latest)) continue;
                    if (!listed) {
                        order.append(t.values[i]);
                        listed = true;
                    }
                    note(t.filed[i][j].hash, "_SUSPECT", "order",
                         text("撮影日時が撮影順（連番）と逆行しています（端末時計の変更・ずれの可能性）"));
                }
            }
            std::optional<Instant> newest;
            for (auto& time : times)
                if (time && (!newest || *time > *newest)) newest = time;
            if (newest) latest = newest;
        }
        return order;
    }

    void note(const py::object& hash, const char* severity, const char* kind, const py::object& text_) {
        call(note_, {hash, c_.global(severity), text(kind), text_});
    }

    // The capture time of a record as an instant, or none.
    std::optional<Instant> captured_at(const py::object& value) {
        if (names_.own(N_parse_iso)) return parse_iso_instant(value);
        py::object when = call(names_.get(N_parse_iso), {value});
        if (when.is_none()) return std::nullopt;
        return datetime_instant(when);
    }

    Call& c_;
    Names names_;
    bool own_verify_ = false, own_parse_ = false;
    int own_json_ = -1;
    MemberNames member_names_;
    py::list work_problems_, work_warnings_;
    py::object result_, note_, invalid_;
    std::vector<Device> devices_;
    py::dict device_index_;
    // Parsed keys outlive the worker threads that use them, and batches the
    // threads work on outlive the threads: the pool is destroyed first.
    KeyMemo keys_;
    std::unique_ptr<Batch> current_;
    std::deque<std::unique_ptr<Batch>> held_;   // before the workers start
    std::size_t held_checks_ = 0, held_entries_ = 0;
    std::deque<std::unique_ptr<Batch>> in_flight_;
    unsigned threads_ = 1;
    std::unique_ptr<CheckPool> pool_;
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
        total = py_add(total, py_add(py_sub(pair[1], pair[0]), py::int_(1)));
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
        py::object count = py_add(py_sub(pair[1], pair[0]), py::int_(1));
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
    py::object list_t = list_type();
    py::object dict_t = dict_type();

    RecordOptions chain_options = module_record_options(m);
    add_property(chain_options, m, "DeviceChain", "ok", chain_ok, "bool",
                 "Whether the device's chain has no gap, fork, break or disorder.");
    add_property(chain_options, m, "DeviceChain", "missing_count", chain_missing_count, "int",
                 "How many sequence numbers the gaps leave out.");
    add_property(chain_options, m, "DeviceChain", "problems", chain_problems, "list[str]",
                 "The chain's gaps, forks, breaks and disorder as Japanese texts.");
    m.attr("DeviceChain") = make_record(m, "DeviceChain",
                                        {{"device_key_id", "str", std::nullopt, {}},
                                         {"seqs", "list[int]", std::nullopt, list_t},
                                         {"gaps", "list[tuple[int, int]]", std::nullopt, list_t},
                                         {"forks", "list[int]", std::nullopt, list_t},
                                         {"breaks", "list[int]", std::nullopt, list_t},
                                         {"order", "list[int]", std::nullopt, list_t}},
                                        chain_options);

    RecordOptions result_options = module_record_options(m);
    add_property(result_options, m, "ChainVerification", "ok", verification_ok, "bool",
                 "Whether every record verified and every device's chain is whole.");
    add_property(result_options, m, "ChainVerification", "problems", verification_problems, "list[str]",
                 "The invalid records and every chain problem, as Japanese texts.");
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
                    {{"devices", "dict[str, DeviceChain]", std::nullopt, dict_t},
                     {"invalid", "list[str]", std::nullopt, list_t},
                     {"notes", "dict[str, list[tuple[str, str, str]]]", std::nullopt, dict_t}},
                    result_options);

    Def(m, "verify_capture_chain", verify_capture_chain)
        .arg("records", "Iterable[Any]")
        .returns("ChainVerification")
        .doc("Verifies each device's chain of capture records: sequence, links to the previous record and signatures.")
        .bind();
}

}  // namespace vantiro::authenticity
