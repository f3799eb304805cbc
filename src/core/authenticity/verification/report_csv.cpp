// The verification report as CSV: heading block with the verdict counts, the
// import ledger's state and findings, the photos deleted after import, the
// disclaimer and notes, then one row per photo with every text and both
// hashes in full.
#include "verification.h"

#include "vantiro/csv.h"
#include "vantiro/files.h"

namespace vantiro::authenticity::verification {
namespace {

// The order must match the twelve cells written for each photo at the end of write_report_csv;
// nothing checks that the two agree.
const char* const kHeads[] = {"No.",      "写真ID", "ファイル名",           "原本パス(data内)", "撮影日時", "出所",
                              "SHA-256（現在の原本）", "SHA-256（記録）", "署名", "チェーン", "照合結果", "理由"};

// The whole text is built in memory and written only at the end, so an error while reading a
// verdict leaves no half-written report.
py::object write_report_csv(Call& c) {
    py::handle verdicts = c[2];
    // Runs first, so that an exception from it stops the report before any work. The counts and
    // photo rows use the returned list, while the ledger and the deleted photos are read from
    // `verdicts` itself, which carries them as attributes.
    py::list rows = call(c.global("_check_writable"), {verdicts});
    py::object ledger = py::reinterpret_borrow<py::object>(c[3]);
    // A ledger passed in wins over the one attached to the verdicts. A plain list has neither, and
    // then the ledger block is left out.
    if (ledger.is_none()) ledger = vantiro::getattr(verdicts, "ledger", py::none());
    py::object name = call(c.global("_project_name"), {c[1]});
    py::object path = py::reinterpret_borrow<py::object>(c[0]);
    if (path.is_none() || !truthy(path)) path = call(c.global("default_report_path"), {name, text("csv")});
    py::object when = output_time(c, c[4], "%Y-%m-%d %H:%M:%S");
    py::object counts = call(c.global("summarize"), {rows});

    py::object guard = c.global("_csv_cell");
    // Names, paths, findings and other texts from the project go through the guard; the fixed
    // labels, counts and record numbers are written directly.
    auto g = [&](py::handle v) { return call(guard, {v}); };
    csv::Writer w;
    w.cell(c.global("REPORT_TITLE")).end_row();
    w.cell("工事名").cell(g(name)).end_row();
    w.cell("出力日時").cell(when).end_row();
    w.cell("対象枚数").cell(static_cast<long long>(rows.size())).end_row();
    for (py::handle v : c.global("VERDICTS")) {
        py::object n = get(counts, v);
        w.cell("集計").cell(v).cell(n.is_none() ? py::object(py::int_(0)) : n).end_row();
    }
    if (!ledger.is_none()) {
        w.cell("取込台帳").cell(g(ledger.attr("summary")));
        w.cell("最新記録ハッシュ").cell(g(or_else(ledger.attr("head_sha256"), text(""))));
        w.cell("署名鍵").cell(g(or_else(ledger.attr("current_key_id"), text("")))).end_row();
        for (py::handle p : ledger.attr("problems")) w.cell("取込台帳の問題").cell(g(p)).end_row();
        // Iterating `bad` gives its record numbers. They are sorted in a new list, so the ledger
        // stays unchanged and the rows run in ascending order.
        py::list seqs(ledger.attr("bad"));
        if (PyList_Sort(seqs.ptr()) < 0) throw_current();
        py::object bad = ledger.attr("bad");
        for (py::handle s : py::object(seqs))
            w.cell("取込台帳の記録の問題").cell(s).cell(g(join("／", bad[s]))).end_row();
        for (py::handle t : ledger.attr("warnings")) w.cell("取込台帳の注意").cell(g(t)).end_row();
    }
    py::object deleted = vantiro::getattr(verdicts, "deleted_after_import", py::none());
    if (!deleted.is_none() && truthy(deleted)) {
        // The number of deleted photos comes first, then one row per photo with an empty first
        // cell, its id and its path.
        w.cell("取込後に削除された写真").cell(static_cast<long long>(length(deleted))).end_row();
        for (py::handle pair : deleted) {
            py::list kv = unpack_exact(pair, 2);
            w.cell("").cell(kv[0]).cell(g(kv[1])).end_row();
        }
    }
    w.cell("注記").cell(c.global("REPORT_DISCLAIMER")).end_row();
    long long i = 0;
    for (py::handle note : c.global("REPORT_NOTES")) {
        py::list pair = unpack_exact(note, 2);
        // The disclaimer above has the bare label; these notes are numbered from 1, as 注記1, 注記2
        // and so on.
        w.cell("注記" + std::to_string(++i)).cell(pair[0]).cell(pair[1]).end_row();
    }
    w.end_row();
    for (const char* h : kHeads) w.cell(h);
    w.end_row();
    for (py::handle v : py::object(rows)) {
        py::object sha = v.attr("sha256");
        py::object recorded = v.attr("recorded_sha256");
        w.cell(v.attr("no")).cell(v.attr("photo_id"));
        w.cell(g(v.attr("file_name"))).cell(g(v.attr("file_rel"))).cell(g(v.attr("taken_at"))).cell(g(v.attr("source")));
        // A missing current hash is marked as (欠損), while a missing recorded hash stays an empty
        // cell. Unlike sha256_short, this column never falls back to the recorded hash, so the two
        // can be compared.
        w.cell(g(truthy(sha) ? sha : py::object(text("(欠損)"))));
        w.cell(g(truthy(recorded) ? recorded : py::object(text(""))));
        w.cell(g(v.attr("signature"))).cell(g(v.attr("chain"))).cell(g(v.attr("verdict"))).cell(g(v.attr("reason")));
        w.end_row();
    }

    // The folder must exist before the write, because the new file is first placed beside the
    // target.
    make_parent_folder(c, path);
    // Written beside the target and moved into place, so that a failed
    // report never destroys an earlier one.
    write_file_replacing(path, w.data());
    return path;
}

}  // namespace

void bind_report_csv(py::module_ m) {
    Def(m, "write_report_csv", write_report_csv)
        .arg("path", "Optional[str]")
        .arg("project", "Any")
        .arg("verdicts", "Sequence[PhotoVerdict]")
        .arg("ledger", "Optional[LedgerVerification]", py::none())
        .arg("generated_at", "Optional[datetime]", py::none())
        .returns("str")
        .doc("Write a project's verification result as the CSV report; returns its path.")
        .bind();
}

}  // namespace vantiro::authenticity::verification
