// Internal interface of the verification files: the import-ledger
// verification, the verification records, the project verification with its
// photo judgement, and the two reports.
#pragma once
#include "capture/capture.h"

#include "vantiro/errors.h"
#include "vantiro/function.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"

#include <initializer_list>
#include <string>

namespace vantiro::authenticity::verification {

using capture::concat;
using capture::get;
using capture::has;
using capture::text;

// Texts of Python values (GIL held).
inline py::str str_of(py::handle v) { return to_str(v); }
// The value as text, "" when it is None or empty.
py::str text_or_empty(py::handle v);
// Decimal text of a C++ integer.
inline py::str dec(long long v) { return py::str(std::to_string(v)); }
// sep.join(items) for a sequence of texts.
py::str join(const char* sep, py::handle items);
// list.append with the interpreter's errors.
void append(py::handle list, py::handle item);
// len(obj)
std::size_t length(py::handle obj);

// ---------------------------------------------------------------------------
// Module body pieces, in binding order.
// ---------------------------------------------------------------------------
void bind_severity_unverifiable(py::module_ m);   // _UNVERIFIABLE (between _SUSPECT and _NOTE)
void bind_ledger_verification(py::module_ m);     // LedgerVerification, _IMPORT_FIELDS, _IMPORT_OPTIONAL,
                                                  // _import_structure, _fmt_ts, verify_ledger
void bind_records(py::module_ m);                 // V_*, VERDICTS, PhotoVerdict, ProjectVerdicts, summarize
void bind_project_verification(py::module_ m);    // _load_captures, verify_project
void bind_photo_judgement(py::module_ m);         // _judge_photo
void bind_report_texts(py::module_ m);            // REPORT_*, _CSV_*, _csv_cell, _safe_name, default_report_path,
                                                  // _project_name, _ledger_line, _check_writable
void bind_report_csv(py::module_ m);              // write_report_csv
void bind_report_layout(py::module_ m);           // _PDF_*, report_pdf_rows_per_page, report_pdf_page_count,
                                                  // _ledger_issue_lines, ReportPageContext
void bind_report_pdf(py::module_ m);              // write_report_pdf

// `_fmt_ts(value)`: "" for None / empty, else str with every "T" a space.
py::str fmt_ts(py::handle value);

// The "%Y-%m-%d %H:%M:%S" / "%Y-%m-%d %H:%M" text of `generated_at`, or of
// the current local time when it is None (the module's `datetime`).
py::str output_time(Call& c, py::handle generated_at, const char* format);

// Creates the folder that holds the absolute form of `path` (os.makedirs,
// exist_ok) through the module's `os`.
void make_parent_folder(Call& c, py::handle path);

}  // namespace vantiro::authenticity::verification
