// What one pass over a thread's intervals gives back, as plain data: the
// call paths (rec::CallPaths) with the per-function sums the reports make
// of them. Recorder.export, TreeTextScan.read and TreeTextScan.read_records
// each give one, with fields of their own added (thread_export.h,
// tree_scans.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "paths/call_paths.h"
#include "paths/live_view.h"
#include "paths/path_table.h"

namespace varbo::hook {

// How a pass is made (the options it is given, not what it gives back).
struct PassOptions {
    size_t longest = rec::kLongestKept;
    uint32_t timeline_depth = rec::kTimelineDepth;
    size_t timeline_cap = rec::kTimelineCap;

    rec::CallPaths call_paths() const { return rec::CallPaths(longest, timeline_depth, timeline_cap); }
};

struct PassResult {
    // Per path node, in pre-order.
    std::vector<int32_t> parent;
    std::vector<uint32_t> func;
    std::vector<uint64_t> calls;
    std::vector<double> total;
    std::vector<double> self_time;
    // Per function, in the order of `functions` (name ids).
    std::vector<uint32_t> functions;
    std::vector<uint32_t> path_function;  // per path: an index into functions
    std::vector<uint64_t> function_calls;
    std::vector<double> function_self;
    std::vector<double> function_cumulative;
    // The same sums of the CPU times, when the recording timed the CPU.
    std::optional<std::vector<double>> cpu_total;  // per path
    std::optional<std::vector<double>> function_cpu_self;
    std::optional<std::vector<double>> function_cpu_cumulative;
    // (caller, callee, calls, time), indexes into functions.
    std::vector<std::tuple<uint32_t, uint32_t, uint64_t, double>> edges;
    std::vector<std::tuple<double, uint32_t, uint32_t>> longest;  // (span, depth, name), longest first
    std::vector<std::tuple<uint32_t, uint32_t, double, double>> timeline;  // (depth, path, start, end)
    uint64_t intervals = 0;
    double earliest = 0.0;
    double top_span = 0.0;
    std::string error;                // empty when all went well
    std::optional<std::string> text;  // the tree text, when asked for it
    std::optional<double> cpu;        // the thread's CPU seconds, when known

    // Takes the paths of `cp`, finished.
    void take(rec::CallPaths &cp);
    // Moves the paths out as a table (func as path_function numbers them);
    // the path columns are empty after.
    rec::PathTable take_table();
};

}  // namespace varbo::hook
