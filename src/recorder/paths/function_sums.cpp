/*
 * Folds a tree of paths into sums per function and per caller-callee pair in a single forward
 * pass. A stack holds the chain from the top to the current path, and counters of what lies on it
 * tell whether a time is already contained in an outer one.
 */
#include "paths/function_sums.h"

#include <unordered_map>

namespace varbo::rec {

bool sum_paths(const std::vector<int64_t> &parent, const std::vector<int64_t> &func,
               const std::vector<uint64_t> &calls, const std::vector<double> &total,
               const std::vector<double> &own, size_t functions, PathSums &out) {
    const size_t n = parent.size();
    out = PathSums{};
    out.calls.assign(functions, 0);
    out.self_time.assign(functions, 0.0);
    out.cumulative.assign(functions, 0.0);
    std::vector<int64_t> active(functions, 0);  // per function: paths on the stack that are it
    std::vector<int64_t> on_stack;              // per edge: times it is on the stack
    std::unordered_map<uint64_t, size_t> edge_of;  // caller * functions + callee -> edge
    struct Frame {
        int64_t path;
        int64_t edge;  // -1 at the top level
    };
    std::vector<Frame> stack;
    for (size_t i = 0; i < n; ++i) {
        int64_t p = parent[i];
        int64_t f = func[i];
        if (f < 0 || static_cast<size_t>(f) >= functions) return false;
        if (p >= static_cast<int64_t>(i)) return false;
        // Unwinds to the parent, taking popped paths off the counters; a top-level path's -1
        // matches no frame and so empties the stack.
        while (!stack.empty() && stack.back().path != p) {
            Frame top = stack.back();
            stack.pop_back();
            --active[static_cast<size_t>(func[static_cast<size_t>(top.path)])];
            if (top.edge >= 0) --on_stack[static_cast<size_t>(top.edge)];
        }
        size_t fi = static_cast<size_t>(f);
        out.calls[fi] += calls[i];
        out.self_time[fi] += own[i];
        // A function already on the stack has this time inside its outer path: A taking 10 that
        // calls A taking 6 adds 10, not 16.
        if (!active[fi]) out.cumulative[fi] += total[i];
        ++active[fi];
        if (p < 0) {
            stack.push_back({static_cast<int64_t>(i), -1});
            continue;
        }
        int64_t caller = func[static_cast<size_t>(p)];
        // The callee index is below functions, so it cannot run into the caller's part: with 10
        // functions, caller 3 and callee 7 give 37.
        uint64_t key = static_cast<uint64_t>(caller) * functions + fi;
        auto found = edge_of.try_emplace(key, out.edges.size());
        if (found.second) {
            out.edges.push_back({caller, f, 0, 0.0});
            on_stack.push_back(0);
        }
        size_t e = found.first->second;
        out.edges[e].calls += calls[i];
        if (!on_stack[e]) out.edges[e].time += total[i];
        ++on_stack[e];
        stack.push_back({static_cast<int64_t>(i), static_cast<int64_t>(e)});
    }
    return true;
}

}  // namespace varbo::rec
