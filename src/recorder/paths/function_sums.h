// The per-function sums of a tree's call paths: calls, own time and
// cumulative time per function (a recursive function's time counted once,
// at its outermost path), and the caller -> callee edges in the order first
// met, an edge's time counted once along a path too. One walk over the
// columns in pre-order, with an explicit stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varbo::rec {

struct PathSums {
    std::vector<uint64_t> calls;
    std::vector<double> self_time, cumulative;
    struct Edge {
        int64_t caller, callee;
        uint64_t calls;
        double time;
    };
    std::vector<Edge> edges;
};

// False when a function index is outside `functions` or a parent is not
// an earlier path (the columns are not a tree).
bool sum_paths(const std::vector<int64_t> &parent, const std::vector<int64_t> &func,
               const std::vector<uint64_t> &calls, const std::vector<double> &total,
               const std::vector<double> &own, size_t functions, PathSums &out);

}  // namespace varbo::rec
