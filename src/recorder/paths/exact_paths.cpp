/*
 * Swaps the call tree held in a CallPaths for one taken from separately kept counts, while its
 * timeline goes on pointing at the matching nodes. Both entry points first express the timeline in
 * the counts' own numbering, by matching paths or by copying entries that already use it;
 * replace_paths then renumbers it to pre-order and rebuilds the columns.
 */
#include "paths/exact_paths.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varbo::rec {

namespace {

// cp's paths become the counted ones; its timeline names counted paths.
void replace_paths(CallPaths &cp, const PathCounts &counts, const TimeScale &scale, bool cpu) {
    const std::vector<uint32_t> order = counts.preorder();
    constexpr uint32_t kAbsent = UINT32_MAX;
    std::vector<uint32_t> position(counts.size(), kAbsent);
    for (size_t i = 0; i < order.size(); ++i) position[order[i]] = static_cast<uint32_t>(i);
    size_t kept = 0;
    for (CallPaths::Moment m : cp.timeline) {
        // kNone is tested first because it marks no path and must not index position; entries that
        // were not matched, or whose path the pre-order lacks, are dropped.
        if (m.path == PathCounts::kNone || position[m.path] == kAbsent) continue;
        m.path = position[m.path];
        // Compacts in place: kept never passes the entry being read, so nothing unread is
        // overwritten.
        cp.timeline[kept++] = m;
    }
    cp.timeline.resize(kept);

    const size_t n = order.size();
    cp.parent.assign(n, -1);
    cp.func.assign(n, 0);
    cp.calls.assign(n, 0);
    cp.total.assign(n, 0.0);
    cp.cpu.assign(cpu ? n : 0, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t at = order[i];
        const uint32_t up = counts.parent(at);
        cp.parent[i] = up == PathCounts::kTop ? -1 : static_cast<int32_t>(position[up]);
        cp.func[i] = counts.func(at);
        cp.calls[i] = counts.calls(at);
        cp.total[i] = scale.value(counts.ticks(at));
        if (cpu) cp.cpu[i] = scale.value(counts.cpu(at));
    }
}

}  // namespace

void use_path_counts(CallPaths &cp, const PathCounts &counts, const TimeScale &scale, bool cpu) {
    // Each path of the pass is a counted path: the same names from the top.
    const size_t walked = cp.parent.size();
    std::vector<uint32_t> counted(walked, PathCounts::kNone);
    for (size_t i = 0; i < walked; ++i) {
        const int32_t up = cp.parent[i];
        const uint32_t from = up < 0 ? PathCounts::kTop : counted[static_cast<size_t>(up)];
        // A path under an unmatched parent stays kNone; finish() put parents before children, so
        // the parent's answer is already known here.
        if (up >= 0 && from == PathCounts::kNone) continue;
        counted[i] = counts.find(from, cp.func[i]);
    }
    for (CallPaths::Moment &m : cp.timeline) m.path = counted[m.path];
    replace_paths(cp, counts, scale, cpu);
}

void use_live_view(CallPaths &cp, const PathCounts &counts, const LiveView &view, const TimeScale &scale,
                   uint64_t records, double earliest, bool cpu) {
    cp.timeline.clear();
    for (const LiveView::Entry &e : view.timeline())
        cp.timeline.push_back(CallPaths::Moment{e.depth, e.path, e.start, e.end});
    std::vector<CallPaths::Longest> longest;
    for (const LiveView::Entry &e : view.longest())
        longest.push_back(CallPaths::Longest{e.end - e.start, e.index, e.depth, e.name});
    cp.set_longest(longest);
    cp.top_span = view.top_span();
    cp.intervals = records;
    cp.earliest = earliest;
    replace_paths(cp, counts, scale, cpu);
}

}  // namespace varbo::rec
