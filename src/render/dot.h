// Graphviz DOT export of a tree, keyed by node names.
#pragma once

#include <string>

#include "core/tree.h"

namespace varbo {

std::string to_dot_string(const Tree &tree, const std::string &node_shape);

}  // namespace varbo
