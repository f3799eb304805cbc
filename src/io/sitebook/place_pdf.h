// One PDF export by place: its page geometry, fixed before the first page,
// and the state that the page header and the block drawing share with it.
#pragma once
#include "sitebook.h"

#include <utility>
#include <vector>

namespace vantiro::sitebook {

struct PlacePdfContext {
    PyObject* globals;      // the module namespace (borrowed; the module outlives the call)
    py::object extra_text;
    py::object font;
    py::object proj;
    py::list failures;
    double mm = 0;
    double page_w = 0, page_h = 0;
    double margin = 0, header_h = 0, gap = 0, content_top = 0, content_bottom = 0, block_h = 0;
    double title_h = 0, caption_h = 0, cell_gap = 0, cell_w = 0, img_h = 0, pad = 0, avail_w = 0, avail_h = 0;
    long long blocks_per_page = 3;
    py::object c;           // canvas of the volume being drawn, None outside a volume

    explicit PlacePdfContext(PyObject* g) : globals(g), c(py::none()) {}

    py::object g(const char* name) const { return global(globals, name); }
    // A name of printbook, read through its module now.
    py::object pb(const char* name) const { return g("printbook").attr(name); }

    // The page geometry; `with_comments` gives every block the taller caption band.
    void compute_geometry(bool with_comments);
    double block_top(long long slot) const { return content_top - slot * (block_h + gap); }

    // Prepared images of one block, keyed by the identity of the cell record
    // (held, so that the identity stays that of the same cell).
    using Preps = std::vector<std::pair<py::object, py::object>>;

    // A filled bar across the content width, `height` high, its bottom at `bottom`.
    void bar(py::handle color, double bottom, double height);

    void header(long long page_no, long long total);
    void draw_block(py::handle block, double top, const Preps& preps);
    void footer(long long page_no);
};

}  // namespace vantiro::sitebook
