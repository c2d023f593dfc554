// A tree's call paths as columns in pre-order, kept natively: what the end
// of a run hands from the recorder's pass to the writers of the summary,
// the page and the call graph, so that a million paths never become a
// million Python objects on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varbo::rec {

struct PathTable {
    std::vector<int64_t> parent;  // -1 at the top level
    std::vector<int64_t> func;    // an index into the tree's names
    std::vector<uint64_t> calls;
    std::vector<double> total, self_time;
    std::vector<double> cpu;  // per path when `timed`, else empty
    bool timed = false;
    // What the summary's compact rows need (compact_fields fills them): per
    // row how many levels above the row before it its parent is, and
    // whether its self time is its own part (total less its children's
    // totals, never below 0), which the rows then leave out.
    std::vector<uint32_t> up;
    std::vector<bool> own_self;

    size_t size() const { return parent.size(); }
};

}  // namespace varbo::rec
