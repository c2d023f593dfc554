/*
 * Swaps the call tree gathered by a pass for the one in PathCounts, renumbered in its pre-order.
 * The timeline is translated first, because its moments carry old path ids that only the old
 * parent and func arrays can resolve; those arrays are then overwritten. Fields such as top_span
 * and earliest stay as they were.
 */
#include "recorder/exact_paths.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varbo::rec {

void use_path_counts(CallPaths &cp, const PathCounts &counts, const TimeScale &scale) {
    const std::vector<uint32_t> order = counts.preorder();
    constexpr uint32_t kAbsent = UINT32_MAX;
    std::vector<uint32_t> position(counts.size(), kAbsent);
    // Inverts order: if order is {4, 2}, position[4] is 0 and position[2] is 1.
    for (size_t i = 0; i < order.size(); ++i) position[order[i]] = static_cast<uint32_t>(i);

    // Each path of the pass is a counted path: the same names from the top.
    const size_t walked = cp.parent.size();
    std::vector<uint32_t> counted(walked, PathCounts::kNone);
    for (size_t i = 0; i < walked; ++i) {
        const int32_t up = cp.parent[i];
        const uint32_t from = up < 0 ? PathCounts::kTop : counted[static_cast<size_t>(up)];
        if (up >= 0 && from == PathCounts::kNone) continue;
        counted[i] = counts.find(from, cp.func[i]);
    }
    size_t kept = 0;
    // Kept moments move down within the same vector; the write index never passes the one being
    // read.
    for (CallPaths::Moment m : cp.timeline) {
        const uint32_t at = counted[m.path];
        if (at == PathCounts::kNone || position[at] == kAbsent) continue;
        m.path = position[at];
        cp.timeline[kept++] = m;
    }
    cp.timeline.resize(kept);

    const size_t n = order.size();
    cp.parent.assign(n, -1);
    cp.func.assign(n, 0);
    cp.calls.assign(n, 0);
    cp.total.assign(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t at = order[i];
        const uint32_t up = counts.parent(at);
        cp.parent[i] = up == PathCounts::kTop ? -1 : static_cast<int32_t>(position[up]);
        cp.func[i] = counts.func(at);
        cp.calls[i] = counts.calls(at);
        cp.total[i] = scale.value(counts.ticks(at));
    }
}

}  // namespace varbo::rec
