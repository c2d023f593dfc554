// One interval of an insertion-ordered n-ary tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/node_pool.h"
#include "capi/py_ref.h"

namespace varbo {

struct Node;
using NodePtr = std::shared_ptr<Node>;
// Pooled: most parents hold one or two children.
using NodeList = std::vector<NodePtr, PoolAllocator<NodePtr>>;

struct Node {
    uint32_t nid = 0;
    std::string name;
    double start = 0.0;
    double end = 0.0;
    PyRef extra;     // the caller's dictionary, shared, never copied
    NodeList nodes;  // children in attachment order; never holds an empty entry

    // Refuses a name containing a comma: the serialized form separates fields with it.
    Node(std::string_view name, double start, double end, PyRef extra);
    Node(const Node &) = default;
    Node &operator=(const Node &) = default;
    Node(Node &&) noexcept = default;
    Node &operator=(Node &&) noexcept = default;
    // Frees a subtree of any depth without native recursion.
    ~Node();

    double span() const noexcept { return end - start; }

    // Attaches `child` itself (shared, not copied) at the end of the children.
    void append(NodePtr child);
    // Attaches a shallow copy of `other` (same extra, same child records, nid 0).
    void add_child(const Node &other);
    // Replaces the whole child list; refuses empty entries and cycles.
    void set_nodes(NodeList list);
};

// A new record owned through a shared pointer: one pooled allocation for the
// record and its ownership count.
template <typename... Args>
NodePtr make_node(Args &&...args) {
    return std::allocate_shared<Node>(PoolAllocator<Node>{}, std::forward<Args>(args)...);
}

// Refuses an empty node reference with a type error naming `what`.
void require_node(const NodePtr &node, const char *what);

// Throws std::invalid_argument when attaching `child` below `parent` would make
// `parent` its own descendant. O(1) when `child` is a leaf.
void check_no_cycle(const Node *parent, const Node &child);

}  // namespace varbo
