// The hash ledger CSV: the project's heading rows, then one row per photo
// with the stored SHA-256 of its original file.
#include "integrity.h"

#include "vantiro/csv.h"
#include "vantiro/files.h"
#include "vantiro/function.h"
#include "vantiro/interpreter.h"

namespace vantiro::integrity {
namespace {

const char* const kTitle = "Vantiro 原本ハッシュ台帳 (SHA-256)";
const char* const kHeads[] = {"No.",      "表示名",          "元ファイル名",    "撮影日時",
                              "取込日時", "SHA-256（原本）", "原本パス(data内)"};
const char* const kUnrecorded = "(未記録)";
const char* const kPeriodJoin = "〜";

py::object csv_safe(Call& c) {
    py::handle value = c[0];
    py::object text;
    if (!truthy(value))
        text = py::str("");
    else if (PyUnicode_Check(value.ptr()))
        text = py::reinterpret_borrow<py::object>(value);
    else
        text = to_str(value);
    return csv::formula_guard(text);
}

py::str text_or_empty(py::handle v) { return v.is_none() ? py::str("") : to_str(v); }

// Period and date cells come from the store as they were typed or received:
// their text as stored, with the formula guard, so that a value such as
// "=1+1" is never a live formula. Real dates never start with a guarded
// character, so they are written unchanged.
py::str guarded(py::handle v) { return csv::formula_guard(text_or_empty(v)); }

// "start〜end" without the joining marks at either end: a start or an end
// alone stands by itself, neither gives "".
py::object period_text(py::handle project) {
    py::str joined(text_or_empty(project.attr("period_start")).cast<std::string>() + kPeriodJoin +
                   text_or_empty(project.attr("period_end")).cast<std::string>());
    return joined.attr("strip")(kPeriodJoin);
}

py::object export_hash_ledger(Call& c) {
    py::handle db = c.arg("db"), project_id = c.arg("project_id");
    py::handle out_path = c.arg("out_path"), progress = c.arg("progress");
    // A FIFO or device standing at the output path is refused before any
    // hash is computed or stored.
    refuse_special_output(out_path);
    c.global("backfill_hashes")(db, project_id, progress);
    py::object project = db.attr("get_project")(project_id);
    py::object photos = db.attr("list_photos")(project_id);
    std::size_t count = py::len(photos);

    py::object os_path = c.global("os").attr("path");
    py::object folder = os_path.attr("dirname")(out_path);
    if (truthy(folder)) c.global("os").attr("makedirs")(folder, py::arg("exist_ok") = true);

    auto safe = [&](py::handle v) { return c.global("_csv_safe")(v); };
    csv::Writer w;
    w.cell(kTitle).end_row();
    w.cell("工事名");
    if (project.is_none())
        w.cell("");
    else
        w.cell(safe(project.attr("name")));
    w.end_row();
    if (!project.is_none()) {
        py::object client = project.attr("client");
        if (truthy(client)) w.cell("発注者").cell(safe(client)).end_row();
        py::object site = project.attr("site_address");
        if (truthy(site)) w.cell("工事場所").cell(safe(site)).end_row();
        w.cell("受注者").cell(safe(project.attr("contractor")));
        w.cell("工期").cell(guarded(period_text(project))).end_row();
    }
    w.cell("写真枚数").cell(static_cast<long long>(count)).end_row();
    w.end_row();
    for (const char* head : kHeads) w.cell(head);
    w.end_row();
    long long no = 0;
    for (py::handle photo : photos) {
        w.cell(++no);
        w.cell(safe(photo.attr("label")));
        w.cell(safe(photo.attr("original_name")));
        w.cell(guarded(photo.attr("taken_at")));
        w.cell(guarded(photo.attr("created_at")));
        py::object sha = photo.attr("sha256");
        if (truthy(sha))
            w.cell(sha);
        else
            w.cell(kUnrecorded);
        w.cell(safe(photo.attr("file_path")));
        w.end_row();
    }
    // Written beside the target and moved into place, so that a failure
    // leaves an earlier ledger whole.
    write_file_replacing(out_path, w.data());
    return py::reinterpret_borrow<py::object>(out_path);
}

}  // namespace

void bind_hash_ledger(py::module_ m) {
    Def(m, "_csv_safe", csv_safe).arg("value").returns("str").bind();
    Def(m, "export_hash_ledger", export_hash_ledger)
        .arg("db", "Database")
        .arg("project_id", "int")
        .arg("out_path", "str")
        .arg("progress", "Progress", py::none())
        .returns("str")
        .doc("Stores missing hashes, then writes the project's original-file hash ledger as CSV; returns out_path.")
        .bind();
}

}  // namespace vantiro::integrity
