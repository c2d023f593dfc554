// The flame graph page's folding of small call paths, over a tree's path
// columns: which total is the smallest the page keeps, and each tree's paths
// with the smaller ones folded into one "(other)" path under their caller.
// Plain loops over the columns: a run of a million paths makes no object
// per path on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "paths/path_columns.h"

namespace varbo::rec {

// The smallest of the `keep` largest values of every `totals[k][i] *
// scales[k]`, and how many of the `keep` largest are exactly that value;
// (0, 0) when there are fewer than `keep` values. False when a value is
// not a number (the caller orders those itself).
bool largest_floor(const std::vector<std::vector<double>> &totals,
                   const std::vector<double> &scales, size_t keep, double &floor,
                   int64_t &tied);

struct FoldedPaths : PathColumns {
    std::vector<int64_t> kept;  // per path of the tree: its index here, -1 when folded
    int64_t dropped = 0;
};

// The paths (in pre-order) whose total times `scale` is above `floor`, or
// equal to it while `ties` lasts (counted down), with their callers; each
// kept caller's other callees summed into one path of function `other`
// after its kept ones, and the top level's last. `cpu` is empty when the
// tree has no CPU times.
void fold_small_paths(const std::vector<int64_t> &parent, const std::vector<int64_t> &func,
                      const std::vector<uint64_t> &calls, const std::vector<double> &total,
                      const std::vector<double> &self_time, const std::vector<double> &cpu,
                      double scale, double floor, int64_t &ties, int64_t other,
                      FoldedPaths &out);

}  // namespace varbo::rec
