// The layout model of the ledger by place and the texts both exports print
// from it. A block is one printed row of a place: a dict with "group",
// "first", "cells" and "missing"; a cell is a dict with "stage", "photo" and
// "no". Photo numbers run over the whole ledger, place by place, row by row.
#include "sitebook.h"

#include "vantiro/errors.h"
#include "vantiro/imports.h"

namespace vantiro::sitebook {
namespace {

// Serves both as the stage of a cell with nothing to show and as the group source whose missing
// stages block_title leaves out.
const char* const kNoStage = "none";

bool contains(py::handle container, py::handle item) {
    int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw_current();
    return r == 1;
}

// Walks groups, rows and (stage, photo) pairs in order and makes one block per row. `counter`
// lives outside the group loop, so numbers run on from place to place: two photos in the first
// place make the next place start at 3.
py::object layout(Call& c) {
    py::handle groups = c.arg("groups");
    const bool partial = truthy(c.arg("partial"));
    py::object stage_labels = c.global("STAGE_LABELS");
    py::list blocks;
    long long counter = 0;
    for (py::handle group_h : groups) {
        py::object group = py::reinterpret_borrow<py::object>(group_h);
        // One label list per place, shared by all of its blocks.
        py::list labels;
        // A partial ledger keeps the list empty, so its titles name no missing stages. The lookup
        // has no fallback, unlike stage_label.
        if (!partial)
            for (py::handle key : group.attr("missing")()) labels.append(stage_labels[key]);
        Py_ssize_t row_no = 0;
        for (py::handle row : group.attr("rows")()) {
            py::list cells;
            for (py::handle pair : row) {
                py::list parts = unpack_exact(pair, 2);
                py::object stage = parts[0], photo = parts[1];
                const bool has_photo = !photo.is_none();
                if (has_photo) ++counter;
                py::object cell_stage;
                // A photo keeps its stage. An empty cell keeps it only when the ledger is whole
                // and the group reports that stage missing; otherwise it becomes "none".
                if (has_photo) cell_stage = stage;
                else if (!partial && contains(group.attr("missing")(), stage)) cell_stage = stage;
                else cell_stage = py::str(kNoStage);
                py::dict cell;
                cell["stage"] = cell_stage;
                cell["photo"] = photo;
                cell["no"] = has_photo ? py::object(py::int_(counter)) : py::object(py::none());
                cells.append(cell);
            }
            py::dict block;
            block["group"] = group;
            // `row_no` restarts with each group, so only a place's first row is marked;
            // block_title marks the others as continued.
            block["first"] = py::bool_(row_no == 0);
            block["cells"] = cells;
            block["missing"] = labels;
            blocks.append(block);
            ++row_no;
        }
    }
    return std::move(blocks);
}

// The board's date wins; without one the first ten characters of `taken_at` stand in, so
// "2024-05-01 09:30" gives "2024-05-01". With neither, the date is an empty text.
py::object caption(Call& c) {
    py::handle photo = c[0];
    py::object date = photo.attr("bb_date");
    if (!truthy(date)) {
        py::object taken = photo.attr("taken_at");
        date = truthy(taken) ? steal(PySequence_GetSlice(taken.ptr(), 0, 10)) : py::object(py::str(""));
    }
    py::object detail;
    // A photo without this attribute counts as None and takes the non-material branch.
    py::object board = vantiro::getattr(photo, "bb_board_type", py::none());
    if (py_equal(board, py::str("material"))) {
        py::list parts;
        // Empty fields are dropped before the join, so one value alone gets no separator and none
        // gives an empty text.
        for (const char* field : {"bb_material", "bb_spec"}) {
            py::object v = photo.attr(field);
            if (truthy(v)) parts.append(v);
        }
        detail = py::str("\u3000").attr("join")(parts);
    } else {
        detail = py::str("");
        // The order is the priority: the first field that isn't empty is printed alone.
        for (const char* field : {"bb_status", "work_type", "bb_work_type"}) {
            py::object v = photo.attr(field);
            if (truthy(v)) {
                detail = v;
                break;
            }
        }
    }
    return py::make_tuple(date, detail);
}

// Stops at the first printable comment. The PDF export asks this once for all blocks, so a single
// comment sets the geometry of every page.
py::object has_comment(Call& c) {
    py::object printable = c.global("printable_comment");
    for (py::handle block : c[0]) {
        py::object cells = block[py::str("cells")];
        for (py::handle cell : cells) {
            py::object photo = cell[py::str("photo")];
            if (photo.is_none()) continue;
            if (truthy(printable(photo.attr("comment")))) return py::bool_(true);
        }
    }
    return py::bool_(false);
}

// An unknown stage gets the fallback text instead of an error.
py::object stage_label(Call& c) {
    return c.global("STAGE_LABELS").attr("get")(c[0], "区分なし");
}

py::object block_title(Call& c) {
    py::handle block = c[0];
    py::object group = block[py::str("group")];
    py::object source = group.attr("source");
    py::object label = c.global("_SOURCE_LABELS").attr("get")(source, "");
    const bool first = truthy(block[py::str("first")]);
    py::object title = py_add(group.attr("name"), py::str(first ? "" : "（続き）"));
    if (truthy(label)) title = py_add(py_add(title, py::str("\u3000［")), py_add(label, py::str("］")));
    py::object missing = block[py::str("missing")];
    // The missing list is shared by all blocks of a place, so the `first` test is what keeps it
    // from being printed again on continued rows.
    if (first && truthy(missing) && !py_equal(source, py::str(kNoStage)))
        title = py_add(title, py_add(py::str("\u3000撮り残し: "), py::str("・").attr("join")(missing)));
    return title;
}

}  // namespace

// The PDF export looks up `_layout` and `_has_comment` by these names in the module's namespace
// when it runs, so a rename here must be made there too.
void bind_layout(py::module_ m) {
    Def(m, "_layout", layout)
        .arg("groups", "list[PlaceSet]")
        .arg("partial", "bool", py::bool_(false))
        .returns("list[dict]")
        .doc("The printed blocks of the place groups: one per row of a place, photos numbered over the ledger.")
        .bind();
    Def(m, "_caption", caption)
        .arg("photo", "Photo")
        .returns("tuple[str, str]")
        .doc("The two caption lines of a photo: its date and its detail.")
        .bind();
    Def(m, "_has_comment", has_comment)
        .arg("blocks", "list[dict]")
        .returns("bool")
        .doc("Whether any photo of the blocks carries a printable comment.")
        .bind();
    Def(m, "_stage_label", stage_label)
        .arg("stage", "str")
        .returns("str")
        .doc("The display label of a stage key.")
        .bind();
    Def(m, "_block_title", block_title)
        .arg("block", "dict")
        .returns("str")
        .doc("The title bar text of a block.")
        .bind();
}

}  // namespace vantiro::sitebook
