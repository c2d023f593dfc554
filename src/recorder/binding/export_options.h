// Recorder.export's options as Python gives them: hook::ExportOptions and
// the ChromeTrace (or None) that gets the thread's intervals.
#pragma once

#include "passes/thread_export.h"
#include "binding/registrations.h"

namespace varbo::recorder_binding {

struct ExportRequest {
    hook::ExportOptions options;
    py::object chrome = py::none();
};

}  // namespace varbo::recorder_binding
