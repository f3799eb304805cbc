// The integrity module: the SHA-256 of every original photo file, stored in
// the photo record when missing, verified on demand, and listed in the hash
// ledger CSV.
#pragma once
#include <pybind11/pybind11.h>

namespace vantiro::integrity {
namespace py = pybind11;

// Module body pieces, run in this order when the module loads.
void bind_verify_result(py::module_ m);   // VerifyResult with total, is_clean, summary
void bind_hashes(py::module_ m);          // _abs, backfill_hashes, verify_integrity
void bind_hash_ledger(py::module_ m);     // _csv_safe, export_hash_ledger

}  // namespace vantiro::integrity
