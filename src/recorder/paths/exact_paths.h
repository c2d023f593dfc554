// A thread's paths for the reports: the counts of every call that ended
// (PathCounts) in place of what the pass over its log aggregated, which
// lacks the calls the log dropped. The pass still gives the timeline and the
// longest intervals; its timeline is renumbered to the exact paths.
#pragma once

#include "paths/call_paths.h"
#include "paths/live_view.h"
#include "paths/path_counts.h"
#include "calls/time_scale.h"

namespace varbo::rec {

// After cp.finish(): cp's paths become the counted ones, in pre-order with
// children in the order first met, times in the unit of `scale`; with
// `cpu`, their CPU times too (a log that counted them).
void use_path_counts(CallPaths &cp, const PathCounts &counts, const TimeScale &scale, bool cpu = false);

// The same from a log's counts and live view alone, with no pass over its
// records: `cp` holds no interval, and gets the view's timeline, longest
// intervals and top-level span, the log's `records` and `earliest` start.
void use_live_view(CallPaths &cp, const PathCounts &counts, const LiveView &view, const TimeScale &scale,
                   uint64_t records, double earliest, bool cpu = false);

}  // namespace varbo::rec
