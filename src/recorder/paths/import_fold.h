// A tree's call paths with each caller's import-machinery callees, and all
// they ran, folded into one path of the caller: its calls those of the
// machinery's first frames, its time theirs, all of it its own. One walk
// over the columns in pre-order.
#pragma once

#include <cstdint>
#include <vector>

#include "paths/function_sums.h"
#include "paths/path_columns.h"

namespace varbo::rec {

struct FoldedImports : PathColumns {  // func renumbered in the order first used
    std::vector<int64_t> used;  // per new function number its old one (`folded` included)
};

// `machinery` says per function whether it is the import machinery;
// `folded` is the function number the folded paths take. `cpu` is empty
// when the tree has no CPU times (and is left empty then). False when a
// function number is outside `machinery` or a parent is not an earlier path.
bool fold_import_paths(const std::vector<int64_t> &parent, const std::vector<int64_t> &func,
                       const std::vector<uint64_t> &calls, const std::vector<double> &total,
                       const std::vector<double> &self_time, const std::vector<double> &cpu,
                       const std::vector<bool> &machinery, int64_t folded, FoldedImports &out);

// What a profile of the folded paths sums, without the folded paths
// themselves: per new function number its old one, the sums of the wall
// times, and (when `cpu` is given) the CPU times' own and cumulative sums.
struct FoldedImportSums {
    std::vector<int64_t> used;
    PathSums wall;
    std::vector<double> cpu_self, cpu_cumulative;  // empty without CPU times
};

// fold_import_paths, then sum_paths over the folded paths; false as they are.
bool sum_folded_imports(const std::vector<int64_t> &parent, const std::vector<int64_t> &func,
                        const std::vector<uint64_t> &calls, const std::vector<double> &total,
                        const std::vector<double> &self_time, const std::vector<double> &cpu,
                        const std::vector<bool> &machinery, FoldedImportSums &out);

}  // namespace varbo::rec
