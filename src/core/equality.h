// Value comparison of two trees.
#pragma once

#include "core/tree.h"

namespace varbo {

bool trees_equal(const Tree &a, const Tree &b);

}  // namespace varbo
