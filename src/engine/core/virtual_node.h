// The virtual node (the sentinel root of every tree), blank records, and
// folding a virtual node's interval from its children.
#pragma once

#include <string_view>

#include "core/node.h"
#include "core/tree.h"

namespace varbo {

// The name every virtual node is made with.
inline constexpr std::string_view virtual_node_name = "None";

// A node named virtual_node_name with start and end +infinity and a fresh
// empty extra.
NodePtr create_virtual_node_();
// True for (+inf, +inf), (-inf, +inf) and (+inf, -inf); false for no node.
bool is_virtual_node_(const NodePtr &node) noexcept;
// The test for views keyed by name rather than by record (the DOT export),
// which cannot see an interval: a name that begins with virtual_node_name.
bool named_as_virtual_node(std::string_view name) noexcept;
// A blank node: empty name, 0.0 to 0.0, a fresh empty extra.
NodePtr create_tmp_node();
// A default tree with a fresh empty extra of its own.
TreePtr create_tmp_tree();
// Descends a chain of single-child virtual nodes, then sets the lowest one's
// interval from its children, in place. Returns that node (no node for none).
NodePtr consolidate(const NodePtr &node);

}  // namespace varbo
