// Project steps and progress: the pieces bound, in order, by bind_project_steps.
#pragma once
#include "procedures.h"

namespace vantiro::procedures {

void bind_blackboard(py::module_ m);       // blackboard_fields, step_blackboard_for_photo
void bind_step_rows(py::module_ m);        // set_step_sketch .. apply_template
void bind_step_status(py::module_ m);      // StepStatus, evaluate
void bind_summaries(py::module_ m);        // missing_steps, progress, alert_summary, next_shot

// obj[index] on a host sequence, with the interpreter's errors.
py::object item_at(py::handle seq, long index);

}  // namespace vantiro::procedures
