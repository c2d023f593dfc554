/*
 * Implements a tree record whose children are held by shared pointers, so one record can sit below
 * several parents. The attaching methods test for cycles before they change a child list, because
 * records that own each other would never be freed. Constructors, assignments, renaming and the
 * destructor together keep a static count of records bearing the dropped name, which Tree::finish
 * reads to avoid scanning siblings.
 */
#include "core/node.h"

#include <cstring>
#include <stdexcept>
#include <unordered_set>

#include "capi/errors.h"

namespace varbo {

Node::Node(std::string_view name, double start_, double end_, PyRef extra_)
    : start(start_), end(end_), extra(std::move(extra_)), name_(name) {
    if (std::memchr(name_.data(), ',', name_.size()) != nullptr)
        throw std::runtime_error("name cannot contain comma");
    // Counted only after the comma check: a constructor that throws runs no destructor, so an
    // earlier increment would never be undone.
    if (is_dropped(name_)) ++dropped_named_;
}

Node::Node(const Node &other)
    : nid(other.nid), start(other.start), end(other.end), extra(other.extra),
      nodes(other.nodes), name_(other.name_) {
    // The copy is one more live record with this name, so it adds its own count.
    if (is_dropped(name_)) ++dropped_named_;
}

Node &Node::operator=(const Node &other) {
    if (this != &other) {
        nid = other.nid;
        start = other.start;
        end = other.end;
        extra = other.extra;
        nodes = other.nodes;
        set_name(other.name_);
    }
    return *this;
}

Node::Node(Node &&other) noexcept
    : nid(other.nid), start(other.start), end(other.end), extra(std::move(other.extra)),
      nodes(std::move(other.nodes)), name_(std::move(other.name_)) {
    other.name_.clear();  // the name, and its place in the count, moved here
}

Node &Node::operator=(Node &&other) noexcept {
    if (this != &other) {
        // Only the overwritten name leaves the count. The incoming one was counted for other and
        // passes over with the string, and clearing other's name below keeps its destructor from
        // subtracting it again.
        if (is_dropped(name_)) --dropped_named_;
        nid = other.nid;
        start = other.start;
        end = other.end;
        extra = std::move(other.extra);
        nodes = std::move(other.nodes);
        name_ = std::move(other.name_);
        other.name_.clear();
    }
    return *this;
}

void Node::set_name(std::string_view name) {
    const bool was = is_dropped(name_);
    name_.assign(name);
    const bool is = is_dropped(name_);
    // Renaming from the marker to the marker, or between two ordinary names, leaves the count
    // alone.
    if (was != is) is ? ++dropped_named_ : --dropped_named_;
}

Node::~Node() {
    if (is_dropped(name_)) --dropped_named_;
    if (nodes.empty()) return;
    // Move every child that is owned only by this subtree onto a worklist, so
    // each record is destroyed with an empty child list and nothing recurses.
    NodeList pending = std::move(nodes);
    while (!pending.empty()) {
        NodePtr last = std::move(pending.back());
        pending.pop_back();
        // A use count of 1 means this worklist held the last reference; a record with other owners
        // keeps its children. For a chain A, B, C, destroying A queues B, then B's pass queues C
        // and B dies childless.
        if (last && last.use_count() == 1 && !last->nodes.empty()) {
            for (NodePtr &c : last->nodes) pending.push_back(std::move(c));
            last->nodes.clear();
        }
    }
}

void require_node(const NodePtr &node, const char *what) {
    if (!node) throw type_error(std::string(what) + " must be a Node, not None");
}

void check_no_cycle(const Node *parent, const Node &child) {
    if (&child == parent)
        throw std::invalid_argument("cannot attach a node below itself");
    if (child.nodes.empty()) return;
    // Walk the child's subtree once; shared records are visited only once.
    std::vector<const Node *> todo{&child};
    std::unordered_set<const Node *> seen{&child};
    while (!todo.empty()) {
        const Node *n = todo.back();
        todo.pop_back();
        for (const NodePtr &c : n->nodes) {
            if (c.get() == parent)
                throw std::invalid_argument(
                    "cannot attach a node below one of its own descendants");
            // A leaf was already compared with parent above and leads nowhere, so it is never
            // queued.
            if (!c->nodes.empty() && seen.insert(c.get()).second) todo.push_back(c.get());
        }
    }
}

void Node::append(NodePtr child) {
    require_node(child, "child");
    // Runs before the push, so a refused child leaves the list as it was.
    check_no_cycle(this, *child);
    nodes.push_back(std::move(child));
}

void Node::add_child(const Node &other) {
    // The copy holds other's children, so it must not lead back to this node.
    for (const NodePtr &c : other.nodes) check_no_cycle(this, *c);
    auto copy = make_node(other.name_, other.start, other.end, other.extra);
    // Filled before the copy is attached, so adding a node to itself is finite: with children [a]
    // it becomes [a, copy], and the copy holds [a].
    copy->nodes = other.nodes;
    nodes.push_back(std::move(copy));
}

void Node::set_nodes(NodeList list) {
    // Every entry is checked before the assignment, so a refused list leaves the old children in
    // place.
    for (const NodePtr &c : list) {
        require_node(c, "every entry of nodes");
        check_no_cycle(this, *c);
    }
    nodes = std::move(list);
}

}  // namespace varbo
