// Loading the authenticity module. The body binds every name in a fixed
// order: the facilities the three subsystems use, `Progress`, the shared
// constants and patterns, the error class, then the functions and records of
// the capture records, the PC keys and import ledger, and the verification.
// Values computed from other names come after them; functions look names up
// when they run. Errors of the imports reach the importer unchanged.
#include "authenticity.h"
#include "verification/verification.h"

#include "vantiro/fork_gate.h"
#include "vantiro/module.h"

namespace vantiro::authenticity {
namespace {

void body(py::module_ m) {
    // Before any native thread of ours can exist: a fork made while one signs
    // or checks waits for it, and the child inherits no lock of ours held.
    install_fork_handlers();
    bind_imports(m);
    bind_progress(m);

    // Shared constants and patterns.
    bind_profile_constants(m);      // profiles, CAPTURE_PROFILES, ALG, key statuses
    bind_clock_tolerance(m);
    bind_p256_constants(m);
    bind_capture_fields(m);
    bind_gps_fields(m);
    bind_capture_fields_2(m);
    bind_patterns(m);
    bind_severity_suspect(m);
    verification::bind_severity_unverifiable(m);
    bind_severity_note(m);
    bind_store_constants(m);

    bind_error_class(m);

    // Capture records.
    bind_canonical(m);
    bind_keys(m);
    bind_signatures(m);
    bind_lenient_field_checks(m);
    bind_capture_verification(m);
    bind_capture_structure(m);
    bind_strict_field_checks(m);
    bind_capture_structure_2_3(m);
    bind_capture_verify(m);
    bind_chain(m);
    bind_tables(m);
    bind_store(m);

    // PC keys and import ledger.
    bind_key_files(m);
    bind_key_loading(m);
    bind_key_registry(m);
    bind_import_ledger(m);
    bind_backfill(m);

    // Verification and reports.
    verification::bind_ledger_verification(m);
    verification::bind_records(m);
    verification::bind_project_verification(m);
    verification::bind_photo_judgement(m);
    verification::bind_report_texts(m);
    verification::bind_report_csv(m);
    verification::bind_report_layout(m);
    verification::bind_report_pdf(m);
}

}  // namespace
}  // namespace vantiro::authenticity

VANTIRO_MODULE(authenticity, "Signed capture records, PC keys, the import ledger and verification reports.",
               vantiro::authenticity::body)
