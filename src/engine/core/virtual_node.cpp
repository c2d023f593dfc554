/*
 * Makes sentinel and blank records and folds a sentinel's interval from its children. Sentinels
 * are told by infinite bounds or, separately, by name: once consolidate gives a node finite
 * bounds, is_virtual_node_ stops matching it, though its name is unchanged.
 */
#include "core/virtual_node.h"

#include <cmath>
#include <limits>

namespace varbo {

namespace {
constexpr double inf = std::numeric_limits<double>::infinity();
}

NodePtr create_virtual_node_() { return make_node(virtual_node_name, inf, inf, new_dict()); }

bool is_virtual_node_(const NodePtr &node) noexcept {
    if (!node) return false;
    const double s = node->start, e = node->end;
    return (s == inf && e == inf) || (s == -inf && e == inf) || (s == inf && e == -inf);
}

bool named_as_virtual_node(std::string_view name) noexcept {
    return name.substr(0, virtual_node_name.size()) == virtual_node_name;
}

NodePtr create_tmp_node() { return make_node("", 0.0, 0.0, new_dict()); }

TreePtr create_tmp_tree() { return std::make_shared<Tree>("", new_dict(), true, 1024, 1e-7); }

NodePtr consolidate(const NodePtr &node) {
    NodePtr cur = node;
    while (is_virtual_node_(cur) && cur->nodes.size() == 1 && is_virtual_node_(cur->nodes.front()))
        cur = cur->nodes.front();
    if (!is_virtual_node_(cur)) return cur;
    // An infinite bound takes the child's value, a finite one only widens: children (2, 5) and (1,
    // 4) turn (inf, inf) into (1, 5).
    for (const NodePtr &child : cur->nodes) {
        if (std::isinf(cur->start) || child->start < cur->start) cur->start = child->start;
        if (std::isinf(cur->end) || child->end > cur->end) cur->end = child->end;
    }
    return cur;
}

}  // namespace varbo
