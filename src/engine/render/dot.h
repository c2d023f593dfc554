// Graphviz DOT export of a tree, keyed by node names.
#pragma once

#include <string>

#include "core/tree.h"

namespace varbo {

// One DOT node per distinct name, in first-met order; the virtual root (any
// name beginning with "None") is drawn as "+", the first longest leaf as a
// yellow record. Names are escaped so that the text always parses.
std::string to_dot_string(const Tree &tree, const std::string &node_shape);

}  // namespace varbo
