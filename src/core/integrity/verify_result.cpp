// VerifyResult: the four groups of a verification and its computed views.
#include "integrity.h"

#include "vantiro/function.h"
#include "vantiro/record.h"

#include <string>

namespace vantiro::integrity {
namespace {

// Reads the group by attribute name at the moment of the call, so the computed views follow the
// lists as they are filled.
std::size_t count(py::handle self, const char* field) { return py::len(self.attr(field)); }

// Wraps a native getter in Python's property, so that callers read it as an attribute, without
// parentheses. The qualified name places it under VerifyResult although the function is made with
// the module.
py::object property_of(py::module_ m, const char* name, const char* returns, const char* doc, Impl impl) {
    py::object fn = Def(m, name, std::move(impl))
                        .arg("self")
                        .returns(returns)
                        .qualname(std::string("VerifyResult.") + name)
                        .doc(doc)
                        .make();
    return py::module_::import("builtins").attr("property")(fn);
}

}  // namespace

void bind_verify_result(py::module_ m) {
    py::object list = py::module_::import("builtins").attr("list");
    RecordOptions options;
    options.extra.append(py::make_tuple("total", property_of(m, "total", "int", "How many photos were checked.", [](Call& c) -> py::object {
        py::handle self = c[0];
        // verify_integrity puts each photo it reaches into exactly one group, so the sum counts
        // photos reached: a run over ten photos stopped after the fourth gives 4.
        return py::int_(count(self, "ok") + count(self, "altered") + count(self, "missing") +
                        count(self, "unrecorded"));
    })));
    options.extra.append(py::make_tuple("is_clean", property_of(m, "is_clean", "bool", "Whether no original was altered or missing.", [](Call& c) -> py::object {
        py::handle self = c[0];
        // Unrecorded photos do not make this false, and cancelled is not consulted: after a
        // stopped run it speaks only for the photos reached.
        return py::bool_(count(self, "altered") == 0 && count(self, "missing") == 0);
    })));
    options.extra.append(py::make_tuple("summary", property_of(m, "summary", "str", "The counts of the four groups as one Japanese line.", [](Call& c) -> py::object {
        py::handle self = c[0];
        // With 3 ok, 1 altered, 0 missing and 2 unrecorded the line reads "一致 3 / 改変 1 / 欠損 0 /
        // 未記録 2".
        std::string text = "一致 " + std::to_string(count(self, "ok")) + " / 改変 " +
                           std::to_string(count(self, "altered")) + " / 欠損 " +
                           std::to_string(count(self, "missing")) + " / 未記録 " +
                           std::to_string(count(self, "unrecorded"));
        return py::str(text);
    })));
    // verify_integrity creates the record without arguments and appends to the groups by these
    // names, so a renamed field must change there and in the views above too. It sets cancelled
    // whenever the progress callback asks to stop, even at the last photo.
    m.attr("VerifyResult") = make_record(m, "VerifyResult",
                                         {{"ok", "list[int]", std::nullopt, list},
                                          {"altered", "list[tuple[int, str]]", std::nullopt, list},
                                          {"missing", "list[tuple[int, str]]", std::nullopt, list},
                                          {"unrecorded", "list[tuple[int, str]]", std::nullopt, list},
                                          {"cancelled", "bool", py::bool_(false), {}}},
                                         options);
}

}  // namespace vantiro::integrity
