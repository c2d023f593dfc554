/*
 * Turns finished call paths into the plain columns and per-function sums of a result, then on
 * request into a path table. The first step reads what it needs from the paths before moving their
 * columns out; the second moves those columns on, so a result can give its full table just once.
 */
#include "passes/call_pass.h"

#include "paths/path_profile.h"

namespace varbo::hook {

void PassResult::take(rec::CallPaths &cp) {
    self_time = cp.self_time();
    // The per-function sums the reports make of the paths.
    rec::PathProfile prof = rec::profile_paths(cp.parent, cp.func, cp.calls, cp.total, self_time);
    functions = std::move(prof.functions);
    path_function = std::move(prof.path_function);
    function_calls = std::move(prof.calls);
    function_self = std::move(prof.self_time);
    function_cumulative = std::move(prof.cumulative);
    // The same paths are profiled again with CPU times in place of the clock's; only the self and
    // cumulative sums are kept, and they are read by the first profile's function numbering.
    if (!cp.cpu.empty()) {
        std::vector<double> cpu_self = cp.cpu_self();
        rec::PathProfile by_cpu = rec::profile_paths(cp.parent, cp.func, cp.calls, cp.cpu, cpu_self);
        function_cpu_self = std::move(by_cpu.self_time);
        function_cpu_cumulative = std::move(by_cpu.cumulative);
    }
    edges.clear();
    for (const auto &e : prof.edges) edges.emplace_back(e.caller, e.callee, e.calls, e.time);
    longest.clear();
    for (const auto &l : cp.longest()) longest.emplace_back(l.span, l.depth, l.name);
    timeline.clear();
    for (const auto &m : cp.timeline) timeline.emplace_back(m.depth, m.path, m.start, m.end);
    intervals = cp.intervals;
    earliest = cp.earliest;
    top_span = cp.top_span;
    // Read above; moved last, so that a path's columns are never held twice.
    parent = std::move(cp.parent);
    func = std::move(cp.func);
    calls = std::move(cp.calls);
    total = std::move(cp.total);
    if (!cp.cpu.empty()) cpu_total = std::move(cp.cpu);
}

rec::PathTable PassResult::take_table() {
    rec::PathTable table;
    table.parent.assign(parent.begin(), parent.end());
    // Functions here are indexes into `functions`, which stays in the result, not the name ids in
    // `func`.
    table.func.assign(path_function.begin(), path_function.end());
    table.calls = std::move(calls);
    table.total = std::move(total);
    table.self_time = std::move(self_time);
    table.timed = cpu_total.has_value();
    if (table.timed) table.cpu = std::move(*cpu_total);
    // Swapping with an empty vector frees the storage, which clear() would keep.
    std::vector<int32_t>().swap(parent);
    std::vector<uint32_t>().swap(path_function);
    std::vector<uint32_t>().swap(func);
    calls.clear();
    total.clear();
    self_time.clear();
    if (cpu_total) cpu_total->clear();
    return table;
}

}  // namespace varbo::hook
