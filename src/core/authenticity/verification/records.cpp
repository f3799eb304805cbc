// The verdict records a project verification hands to the host and to the
// report writers: the four verdict texts, one PhotoVerdict per photo, the
// ProjectVerdicts list that also carries the project-wide results, and the
// verdict counts. Also the small helpers every verification file shares.
#include "verification.h"

#include "vantiro/record.h"

namespace vantiro::authenticity::verification {

// Every false value becomes "", not only None: the number 0 gives "" and not "0".
py::str text_or_empty(py::handle v) {
    if (v.is_none() || !truthy(v)) return text("");
    return to_str(v);
}

// The items must already be str, since PyUnicode_Join raises TypeError for anything else. No items
// give "".
py::str join(const char* sep, py::handle items) {
    PyObject* r = PyUnicode_Join(py::str(sep).ptr(), items.ptr());
    if (r == nullptr) throw_current();
    return py::reinterpret_steal<py::str>(r);
}

void append(py::handle list, py::handle item) {
    // The check also accepts list subclasses, so a ProjectVerdicts is filled through the C API and
    // an `append` overridden in Python would not be called.
    if (PyList_Check(list.ptr())) {
        if (PyList_Append(list.ptr(), item.ptr()) < 0) throw_current();
    } else {
        list.attr("append")(item);
    }
}

std::size_t length(py::handle obj) {
    Py_ssize_t n = PyObject_Length(obj.ptr());
    if (n < 0) throw_current();
    return static_cast<std::size_t>(n);
}

namespace {

// These texts are more than display strings: they are the values of PhotoVerdict.verdict, the keys
// that summarize counts under and the labels in both reports. Verdicts are matched by the whole
// text, so a changed wording no longer counts together with results that carry the old one.
const char* const kSignedOk = "撮影端末の署名以後の変更は検出されず";
const char* const kImportOk = "取込台帳の記録以後の変更は検出されず";
const char* const kSuspect = "不一致あり（要確認）";
const char* const kUnverifiable = "検証不能";

// PhotoVerdict.reason: the reasons joined by "／".
py::object reason(Call& c) { return join("／", c[0].attr("reasons")); }

// PhotoVerdict.sha256_short: 12 characters, "…", 4 characters for a full
// hash; any other text whole; "—" when there is none.
py::object sha256_short(Call& c) {
    py::object h = c[0].attr("sha256");
    // Without a hash of the current file, the recorded one is shown in its place.
    if (!truthy(h)) h = c[0].attr("recorded_sha256");
    if (!truthy(h)) return text("—");
    // A SHA-256 in hexadecimal has 64 characters. The slices take positions 0 to 11 and 60 to 63,
    // which gives 12 + 1 + 4 = 17 characters. The note under the PDF pages names these two
    // lengths, so they must change together.
    if (length(h) == 64) {
        py::object head = steal(PySequence_GetSlice(h.ptr(), 0, 12));
        py::object tail = steal(PySequence_GetSlice(h.ptr(), 60, 64));
        return concat({head, text("…"), tail});
    }
    return h;
}

// ProjectVerdicts.__init__: the list from `items`, the five fields, and a
// list of its own for the deleted-after-import pairs.
py::object project_verdicts_init(Call& c) {
    py::handle self = c[0];
    py::object list_init = list_type().attr("__init__");
    // This __init__ replaces the one of list, so the base must be called by hand or the items
    // would be dropped. With the default empty tuple the list starts empty, and verify_project
    // then appends to it.
    list_init(self, c[1]);
    self.attr("project_id") = c[2];
    self.attr("ledger") = c[3];
    self.attr("chain") = c[4];
    // PySequence_List takes any iterable and builds a new list each time, so two results never
    // share one through the default. None raises TypeError.
    self.attr("deleted_after_import") = steal(PySequence_List(c[5].ptr()));
    self.attr("cancelled") = c[6];
    return py::none();
}

// Each known verdict is entered with 0 first, so it is present even when no photo has it, and the
// dict keeps the order of VERDICTS. Two photos with the first verdict and one with an unknown text
// X give 2, 0, 0, 0 and then X: 1.
py::object summarize(Call& c) {
    py::dict counts;
    for (py::handle v : c.global("VERDICTS")) counts[v] = py::int_(0);
    py::int_ one(1);
    for (py::handle item : py::iter(py::reinterpret_borrow<py::object>(c[0]))) {
        py::object verdict = item.attr("verdict");
        // The result is a borrowed reference. Null means a missing key only if no error is set; an
        // unhashable verdict, for example, returns null with an error.
        PyObject* now = PyDict_GetItemWithError(counts.ptr(), verdict.ptr());
        if (now == nullptr && PyErr_Occurred()) throw_current();
        py::object next = now == nullptr ? py::object(one) : steal(PyNumber_Add(now, one.ptr()));
        counts[verdict] = next;
    }
    return std::move(counts);
}

void bind_verdict_texts(py::module_ m) {
    m.attr("V_SIGNED_OK") = py::str(kSignedOk);
    m.attr("V_IMPORT_OK") = py::str(kImportOk);
    m.attr("V_SUSPECT") = py::str(kSuspect);
    m.attr("V_UNVERIFIABLE") = py::str(kUnverifiable);
    m.attr("VERDICTS") =
        py::make_tuple(m.attr("V_SIGNED_OK"), m.attr("V_IMPORT_OK"), m.attr("V_SUSPECT"), m.attr("V_UNVERIFIABLE"));
}

// The properties are collected in the options before the class is made, because make_record
// receives fields and properties together.
void bind_photo_verdict(py::module_ m) {
    RecordOptions options = module_record_options(m);
    add_property(options, m, "PhotoVerdict", "reason", reason, "str", "The reasons joined by \"／\".");
    add_property(options, m, "PhotoVerdict", "sha256_short", sha256_short, "str",
                 "The hash shortened for narrow columns (12 characters, \"…\", 4 characters).");
    py::str empty("");
    py::object list_t = list_type();
    // `no` and `photo_id` have no default and must be given. The verdict defaults to the
    // unverifiable text, so a record that nobody filled in does not claim a good result. `reasons`
    // passes the list type as a factory instead of a shared default, so that each record has its
    // own list.
    m.attr("PhotoVerdict") = make_record(m, "PhotoVerdict",
                                         {{"no", "int", std::nullopt, {}},
                                          {"photo_id", "int", std::nullopt, {}},
                                          {"file_name", "str", empty, {}},
                                          {"file_rel", "str", empty, {}},
                                          {"taken_at", "str", empty, {}},
                                          {"source", "str", empty, {}},
                                          {"sha256", "str", empty, {}},
                                          {"recorded_sha256", "str", empty, {}},
                                          {"signature", "str", empty, {}},
                                          {"chain", "str", empty, {}},
                                          {"verdict", "str", m.attr("V_UNVERIFIABLE"), {}},
                                          {"reasons", "list[str]", std::nullopt, list_t}},
                                         options);
}

void bind_project_verdicts(py::module_ m) {
    // class ProjectVerdicts(list) with an __init__ that stores the fields.
    py::dict ns;
    // Without this entry, type() would take the module name from whichever Python frame is
    // running. Pickle finds a class by this name and __qualname__.
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = py::str("ProjectVerdicts");
    ns["__doc__"] = py::str("A project's PhotoVerdict list with its ledger, chain and deleted-after-import results.");
    ns["__init__"] = Def(m, "__init__", project_verdicts_init)
                         .arg("self")
                         .arg("items", "Iterable[PhotoVerdict]", py::tuple())
                         .arg("project_id", "Optional[int]", py::none())
                         .arg("ledger", "Optional[LedgerVerification]", py::none())
                         .arg("chain", "Optional[ChainVerification]", py::none())
                         .arg("deleted_after_import", "Iterable[tuple[int, str]]", py::tuple())
                         .arg("cancelled", "bool", py::bool_(false))
                         .returns("None")
                         .qualname("ProjectVerdicts.__init__")
                         .make();
    py::object list_t = list_type();
    py::object type = py::reinterpret_borrow<py::object>((PyObject*)&PyType_Type);
    // Calling type with name, bases and namespace does what a class statement does. The result is
    // a list subclass whose instances have a __dict__, which project_verdicts_init needs to set
    // its fields.
    m.attr("ProjectVerdicts") = type(py::str("ProjectVerdicts"), py::make_tuple(list_t), ns);
}

}  // namespace

void bind_severity_unverifiable(py::module_ m) { m.attr("_UNVERIFIABLE") = py::str("unverifiable"); }

// The texts come first because bind_photo_verdict reads V_UNVERIFIABLE from the module for its
// default.
void bind_records(py::module_ m) {
    bind_verdict_texts(m);
    bind_photo_verdict(m);
    bind_project_verdicts(m);
    Def(m, "summarize", summarize)
        .arg("verdicts", "Iterable[PhotoVerdict]")
        .returns("dict[str, int]")
        .doc("Number of photos for each verdict: the four verdict texts first, then any other.")
        .bind();
}

}  // namespace vantiro::authenticity::verification
