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

// Name given to a node that Tree::finish drops, so its parent can remove it.
inline constexpr std::string_view dropped_name = "\t";

struct Node {
    uint32_t nid = 0;
    double start = 0.0;
    double end = 0.0;
    PyRef extra;     // the caller's dictionary, shared, never copied
    NodeList nodes;  // children in attachment order; never holds an empty entry

    // Refuses a name containing a comma: the serialized form separates fields with it.
    Node(std::string_view name, double start, double end, PyRef extra);
    Node(const Node &other);
    Node &operator=(const Node &other);
    // The source is left with an empty name.
    Node(Node &&other) noexcept;
    Node &operator=(Node &&other) noexcept;
    // Frees a subtree of any depth without native recursion.
    ~Node();

    const std::string &name() const noexcept { return name_; }
    // Every change of a name goes through here (or the constructors), which
    // keeps the count of records named dropped_name exact.
    void set_name(std::string_view name);
    // How many live records are named dropped_name.
    static size_t dropped_named() noexcept { return dropped_named_; }

    double span() const noexcept { return end - start; }

    // Attaches `child` itself (shared, not copied) at the end of the children.
    void append(NodePtr child);
    // Attaches a shallow copy of `other` (same extra, same child records, nid 0).
    void add_child(const Node &other);
    // Replaces the whole child list; refuses empty entries and cycles.
    void set_nodes(NodeList list);

private:
    static bool is_dropped(std::string_view name) noexcept { return name == dropped_name; }

    std::string name_;
    // All records share one interpreter lock, which every caller holds.
    static inline size_t dropped_named_ = 0;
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
