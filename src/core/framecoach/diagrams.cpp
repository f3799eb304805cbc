// The diagram services, which hand each request to the host's diagram module
// as it stands at the moment of the call, and the rule-based diagram choice.
#include "framecoach.h"

#include "native/guide_texts.h"
#include "vantiro/errors.h"
#include "vantiro/function.h"
#include "vantiro/interpreter.h"

namespace vantiro::framecoach {
namespace {

// Forwards diagram requests to the framesketch module found among the call's globals, and chooses
// a diagram key for a photo step by rules of its own. The forwarding functions fetch the attribute
// they need through sketch() on each call and return what the host gives. select_diagram() runs
// its tests from the most specific to the most general and returns at the first match, so their
// order is part of the result. For keyword rules whose diagram depends on the step, step_keys()
// works out the candidates beforehand and StepKeys::of() picks one.
py::object sketch(Call& c, const char* name) { return c.global("framesketch").attr(name); }

py::object diagram_keys(Call& c) {
    py::object registry = sketch(c, "DIAGRAMS");
    // A registry that is already a tuple is returned as the same object; any other iterable is
    // copied into one, keeping its order.
    if (PyTuple_Check(registry.ptr())) return registry;
    return steal(PySequence_Tuple(registry.ptr()));
}

py::object diagram_info(Call& c) { return sketch(c, "info")(c[0]); }
py::object render_diagram(Call& c) { return sketch(c, "render")(c[0]); }
py::object render_diagram_preview(Call& c) { return sketch(c, "render")(c[0], py::arg("preview") = true); }
py::object render_diagram_panel(Call& c) { return sketch(c, "render_panel")(c.arg("key"), c.arg("index")); }

// Stops at n or at the first null, so a fixed-size keyword array may be only partly filled. An
// empty one matches nothing.
bool any_of(py::handle text, const char* const* keywords, std::size_t n) {
    for (std::size_t i = 0; i < n && keywords[i] != nullptr; ++i)
        if (contains(text, keywords[i])) return true;
    return false;
}

bool is(py::handle value, Call& c, const char* constant) { return py_equal(value, c.global(constant)); }

// The keys of the keyword rules whose result depends on the step.
struct StepKeys {
    const char* shot_test;
    const char* pull_test;
    const char* film;
    const char* density;
    const char* insulation;

    // A FIXED rule leaves the switch and yields the diagram written in the rule itself.
    const char* of(const DiagramRule& rule) const {
        switch (rule.kind) {
            case SHOT_TEST: return shot_test;
            case PULL_TEST: return pull_test;
            case FILM: return film;
            case DENSITY: return density;
            case INSULATION: return insulation;
            case FIXED: break;
        }
        return rule.diagram;
    }
};

// Fills all five keys for one step, whichever rule matches later. Both arguments must be texts,
// which select_diagram() ensures by turning None into "".
StepKeys step_keys(py::handle name, py::handle work_type) {
    StepKeys k{};
    k.shot_test = contains(name, "吹付") ? "tun_shot_test" : "con_strength";
    // Joined so that one search finds the anchor keyword in either text.
    py::object joined = steal(PyNumber_Add(work_type.ptr(), name.ptr()));
    // Tunnel work and rock bolts are tested before anchors, so a name holding both keywords gets
    // tun_bolt_pull.
    if (contains(work_type, "トンネル") || contains(name, "ロックボルト")) k.pull_test = "tun_bolt_pull";
    else k.pull_test = contains(joined, "アンカー") ? "anc_pull" : "quality";
    k.film = contains(work_type, "塗装") ? "paint" : "layers";
    k.density = contains(name, "路盤") ? "road_base_density" : "doko_density";
    k.insulation = contains(work_type, "管") || contains(work_type, "衛生") ? "insulation" : "duct";
    return k;
}

py::object select_diagram(Call& c) {
    // An absent name or work type holds no keyword.
    py::handle given_name = c.arg("name"), given_work_type = c.arg("work_type");
    py::object name = given_name.is_none() ? py::str("") : py::reinterpret_borrow<py::object>(given_name);
    py::object work_type =
        given_work_type.is_none() ? py::str("") : py::reinterpret_borrow<py::object>(given_work_type);
    py::handle phase = c.arg("phase"), kind = c.arg("kind"), fallback = c.arg("fallback");
    static const char* const kMeasured[] = {"出来形", "寸法", "高さ", "断面", "測定"};
    static const char* const kTested[] = {"試験", "測定", "計測"};

    // The kind outranks the name here: a step of kind _ZAI gives "material" even if its name
    // contains 全景.
    if (is(kind, c, "_ZAI")) return py::str("material");
    if (is(kind, c, "_ANZEN")) return py::str(contains(name, "足場") ? "scaffold" : "safety");
    if (contains(name, "全景")) return py::str("panorama");
    // Phase, kind and a measuring keyword must all agree; otherwise the step goes on to the
    // keyword rules.
    if (is(phase, c, "_AFTER") && is(kind, c, "_DEKI") && any_of(name, kMeasured, std::size(kMeasured)))
        return py::str("measure");
    StepKeys keys = step_keys(name, work_type);
    // The first rule with a matching keyword wins, so the order of kDiagramRules sets the
    // precedence.
    for (const DiagramRule& rule : kDiagramRules)
        if (any_of(name, rule.keywords, std::size(rule.keywords))) return py::str(keys.of(rule));
    // 測定 is in both keyword lists: with _HIN it gives "quality", but only when no keyword rule has
    // matched before.
    if (is(kind, c, "_HIN") && any_of(name, kTested, std::size(kTested))) return py::str("quality");
    // These two compare the whole work type, so a longer text that merely contains it falls
    // through to the lookup below.
    if (py_equal(work_type, py::str("コンクリート工"))) return py::str(is(kind, c, "_DEKI") ? "concrete" : "surface");
    if (py_equal(work_type, py::str("塗装工"))) return py::str("paint");
    if (is(kind, c, "_DEKI") || is(kind, c, "_HIN"))
        return c.global("_WORK_DIAGRAMS").attr("get")(trimmed(work_type), fallback);
    return py::reinterpret_borrow<py::object>(fallback);
}

}  // namespace

void bind_diagram_services(py::module_ m) {
    Def(m, "diagram_keys", diagram_keys)
        .returns("tuple[str, ...]")
        .doc("The keys of the host's diagram registry, in its own order.")
        .bind();
    Def(m, "diagram_info", diagram_info).arg("key", "str").returns("dict").doc("The host's description of a diagram.").bind();
    Def(m, "render_diagram", render_diagram).arg("key", "str").returns("bytes").doc("The image of a diagram.").bind();
    Def(m, "render_diagram_preview", render_diagram_preview)
        .arg("key", "str")
        .returns("bytes")
        .doc("The preview image of a diagram.")
        .bind();
    Def(m, "render_diagram_panel", render_diagram_panel)
        .arg("key", "str")
        .arg("index", "int", py::int_(0))
        .returns("bytes")
        .doc("The image of one panel of a diagram.")
        .bind();
    // The argument names must stay as they are, because select_diagram() reads its arguments by
    // name.
    Def(m, "_select_diagram", select_diagram)
        .arg("name", "str")
        .arg("phase", "str")
        .arg("kind", "str")
        .arg("work_type", "str")
        .arg("fallback", "str")
        .returns("str")
        .doc("The diagram key that the step's name, phase, kind and work type call for; fallback when no rule does.")
        .bind();
}

}  // namespace vantiro::framecoach
