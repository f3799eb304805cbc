// The guide's tables, made from the fixed texts when the module loads. Tables
// keyed by a phase or kind use the host's value of that constant.
#include "framecoach.h"

#include "native/guide_texts.h"

namespace vantiro::framecoach {
namespace {

template <std::size_t N>
py::tuple texts(const char* const (&items)[N]) {
    py::list out;
    for (const char* t : items)
        if (t != nullptr) out.append(py::str(t));
    return py::tuple(out);
}

}  // namespace

void bind_guide_tables(py::module_ m) {
    // kind -> (title, diagram key, base points)
    py::dict kind_guides;
    for (const KindGuide& g : kKindGuides)
        kind_guides[m.attr(kKindNames[g.kind])] = py::make_tuple(py::str(g.title), py::str(g.diagram), texts(g.points));
    m.attr("_KIND_GUIDES") = kind_guides;

    py::dict phase_points;
    for (const PhasePoint& p : kPhasePoints) phase_points[m.attr(kPhaseNames[p.phase])] = py::str(p.point);
    m.attr("_PHASE_POINTS") = phase_points;

    // (keywords, diagram key or None, extra points)
    py::list rows;
    for (const StepKeywordRow& r : kStepKeywords) {
        py::object diagram = r.diagram ? py::object(py::str(r.diagram)) : py::object(py::none());
        rows.append(py::make_tuple(texts(r.keywords), diagram, texts(r.points)));
    }
    m.attr("_STEP_KEYWORDS") = py::tuple(rows);

    py::dict cautions;
    for (const CautionPair& c : kWorktypeCautions)
        cautions[py::str(c.work_type)] = py::make_tuple(py::str(c.first), py::str(c.second));
    m.attr("_WORKTYPE_CAUTIONS") = cautions;
    m.attr("_GENERIC_CAUTIONS") = texts(kGenericCautions);
}

void bind_work_diagrams(py::module_ m) {
    py::dict table;
    for (const WorkDiagram& w : kWorkDiagrams) table[py::str(w.work_type)] = py::str(w.diagram);
    m.attr("_WORK_DIAGRAMS") = table;
}

}  // namespace vantiro::framecoach
