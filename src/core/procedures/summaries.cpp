// Summaries of a project's step statuses for display: the steps still to
// shoot, the progress percentage, the alert line and the next step to shoot.
#include "project_steps.h"

#include "vantiro/errors.h"
#include "vantiro/function.h"
#include "vantiro/interpreter.h"

#include <cmath>
#include <string>
#include <vector>

namespace vantiro::procedures {
namespace {

// The step's sequence number, 0 for a step without one.
py::object seq_of(py::handle status) { return to_int(vantiro::getattr(vantiro::getattr(status, "step"), "seq", py::int_(0))); }

// Compares through the interpreter's equality rather than on C++ strings, so the level attribute
// can stay an ordinary Python value.
bool is_level(py::handle status, const char* level) { return py_equal(vantiro::getattr(status, "level"), py::str(level)); }

// Filters first, then sorts plain tuples of (rank, seq, position). With short seq 1, missing seq 5
// and missing without a seq, the keys are (1,1,0), (0,5,1) and (0,0,2), so the result holds the
// third, second and first record.
py::object missing_steps(Call& c) {
    // Missing steps before short ones, each group by sequence number; the
    // position breaks ties so the sort stays stable and never compares records.
    py::dict order;
    // The dict is both filter and ranking: a level that is not a key here drops out of the result.
    order["missing"] = py::int_(0);
    order["short"] = py::int_(1);
    std::vector<py::object> kept;
    for (py::handle status : c[0])
        if (order.contains(vantiro::getattr(status, "level"))) kept.push_back(py::reinterpret_borrow<py::object>(status));
    py::list keyed;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        py::object rank = order[vantiro::getattr(kept[i], "level")];
        // The position indexes kept, not the incoming statuses, and must stay the last element
        // because the lookup below reads item 2.
        keyed.append(py::make_tuple(rank, seq_of(kept[i]), py::int_(i)));
    }
    keyed.attr("sort")();
    py::list result;
    for (py::handle k : keyed) result.append(kept[py::cast<std::size_t>(k[py::int_(2)])]);
    return std::move(result);
}

py::object progress(Call& c) {
    std::vector<py::object> counted;
    for (py::handle status : c[0])
        if (truthy(vantiro::getattr(status, "is_required")) && !truthy(vantiro::getattr(status, "skipped")))
            counted.push_back(py::reinterpret_borrow<py::object>(status));
    std::size_t total = counted.size();
    // With nothing to count the project reports 100 percent, which also keeps the division below
    // away from zero.
    if (total == 0) return py::make_tuple(0, 0, 100);
    std::size_t done = 0;
    for (const py::object& status : counted)
        if (py_equal(vantiro::getattr(status, "shortage"), py::int_(0))) ++done;
    // Nearest whole number, halves to even, as the interpreter rounds.
    double quotient = 100.0 * static_cast<double>(done) / static_cast<double>(total);
    // In the default rounding mode 1 of 8 gives 12.5 and becomes 12, while 3 of 8 gives 37.5 and
    // becomes 38.
    long long percent = static_cast<long long>(std::nearbyint(quotient));
    // 100 only once every counted step is done.
    if (done < total && percent > 99) percent = 99;
    return py::make_tuple(done, total, percent);
}

py::object alert_summary(Call& c) {
    // Reached by its registered name, so renaming that binding breaks this call.
    py::object missing = c.global("missing_steps")(c[0]);
    if (!truthy(missing)) return py::str("");
    std::size_t m = 0;
    for (py::handle status : missing)
        if (is_level(status, "missing")) ++m;
    // The remainder can be taken as short only because missing_steps lets through no other level.
    std::size_t s = py::len(missing) - m;
    std::string text = "★撮り忘れの恐れ: ";
    if (m != 0) text += "未撮影 " + std::to_string(m) + " 工程";
    // Two missing and one short give "未撮影 2 工程 / 枚数不足 1 工程" after the prefix; a lone group gets no
    // separator.
    if (m != 0 && s != 0) text += " / ";
    if (s != 0) text += "枚数不足 " + std::to_string(s) + " 工程";
    return py::str(text);
}

py::object next_shot(Call& c) {
    py::handle statuses = c[0];
    std::vector<py::object> candidates;
    // Short steps are looked at only when no step is missing. The statuses may be walked twice, so
    // the caller must pass something that can be iterated again, not a one-shot generator.
    for (const char* level : {"missing", "short"}) {
        for (py::handle status : statuses)
            if (is_level(status, level)) candidates.push_back(py::reinterpret_borrow<py::object>(status));
        if (!candidates.empty()) break;
    }
    if (candidates.empty()) return py::none();
    py::object best = candidates[0];
    py::object best_seq = seq_of(best);
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        py::object seq = seq_of(candidates[i]);
        // Strictly less, so the earlier status wins a tie. A step without a number counts as 0 and
        // goes ahead of positive ones.
        if (seq < best_seq) {
            best = candidates[i];
            best_seq = seq;
        }
    }
    return best;
}

}  // namespace

// Each function reads its single argument as c[0], which is the "statuses" declared here.
void bind_summaries(py::module_ m) {
    Def(m, "missing_steps", missing_steps).arg("statuses")
        .doc("The steps still to shoot: missing ones before short ones, each group by sequence number.")
        .bind();
    Def(m, "progress", progress).arg("statuses")
        .doc("(done, total, percent) over the required steps that are not skipped.")
        .bind();
    Def(m, "alert_summary", alert_summary).arg("statuses")
        .doc("The alert line counting missing and short steps, or an empty text when none.")
        .bind();
    Def(m, "next_shot", next_shot).arg("statuses")
        .doc("The next step to shoot: the missing (else short) step with the lowest sequence number, or None.")
        .bind();
}

}  // namespace vantiro::procedures
