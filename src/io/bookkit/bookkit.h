// The ledger helpers: what the three ledger exporters share. Result and
// failure records, the texts they print, and the ordered prefetch pool that
// prepares images on worker threads while the caller draws.
#pragma once
#include <pybind11/pybind11.h>

namespace vantiro::bookkit {
namespace py = pybind11;

// Module body pieces, run in this order when the module loads.
void bind_worker_count(py::module_ m);     // PREFETCH_WORKERS
void bind_layout_note(py::module_ m);      // _LAYOUT_NOTE_RE
void bind_comment_texts(py::module_ m);    // printable_comment, merge_comment
void bind_records(py::module_ m);          // LedgerFailure, LedgerResult
void bind_ledger_texts(py::module_ m);     // header_extra_text .. format_failures
void bind_prefetch(py::module_ m);         // prefetch, _Prefetcher

}  // namespace vantiro::bookkit
