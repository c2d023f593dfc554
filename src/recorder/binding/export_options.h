// Recorder.export's options as Python gives them: hook::ExportOptions and
// the timeline outputs (ChromeTrace, SpeedscopeTrace) that get the
// thread's intervals.
#pragma once

#include "passes/thread_export.h"
#include "binding/registrations.h"

namespace varbo::recorder_binding {

struct ExportRequest {
    hook::ExportOptions options;
    py::list timelines;
};

}  // namespace varbo::recorder_binding
