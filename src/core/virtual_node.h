// The virtual node (the sentinel root of every tree), blank records, and
// folding a virtual node's interval from its children.
#pragma once

#include "core/node.h"
#include "core/tree.h"

namespace varbo {

// A node named "None" with start and end +infinity and a fresh empty extra.
NodePtr create_virtual_node_();
// True for (+inf, +inf), (-inf, +inf) and (+inf, -inf); false for no node.
bool is_virtual_node_(const NodePtr &node) noexcept;
// A blank node: empty name, 0.0 to 0.0, a fresh empty extra.
NodePtr create_tmp_node();
// A default tree with a fresh empty extra of its own.
TreePtr create_tmp_tree();
// Descends a chain of single-child virtual nodes, then sets the lowest one's
// interval from its children, in place. Returns that node (no node for none).
NodePtr consolidate(const NodePtr &node);

}  // namespace varbo
