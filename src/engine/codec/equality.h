// Value comparison of two trees.
#pragma once

#include "core/tree.h"

namespace varbo {

// In order, stopping at the first difference: tid, tag, mode, count, depth,
// monotonic, zin_threshold (a NaN is unequal to everything), the display
// str() of the extra dictionaries, then the node texts of the roots.
// Python errors raised by a display propagate as python_error.
bool trees_equal(const Tree &a, const Tree &b);

}  // namespace varbo
