#include "paths/path_counts.h"

namespace varbo::rec {

uint32_t PathCounts::scan(uint32_t parent, uint32_t func) const noexcept {
    for (size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i].func == func && nodes_[i].parent == parent) return static_cast<uint32_t>(i);
    return kNone;
}

uint32_t PathCounts::find(uint32_t parent, uint32_t func) const {
    if (children_.empty()) return scan(parent, func);
    auto found = children_.find(key(parent, func));
    return found == children_.end() ? kNone : found->second;
}

uint32_t PathCounts::find_or_add(uint32_t parent, uint32_t func) {
    if (children_.empty()) {
        if (nodes_.size() < kScanned) {
            const uint32_t found = scan(parent, func);
            if (found != kNone) return found;
            if (nodes_.empty()) nodes_.reserve(kFirstNodes);
            nodes_.push_back(Node{parent, func});
            return static_cast<uint32_t>(nodes_.size() - 1);
        }
        // Past the few: every path goes into the hash from now on.
        children_.reserve(kScanned * 2);
        for (size_t i = 0; i < nodes_.size(); ++i)
            children_.emplace(key(nodes_[i].parent, nodes_[i].func), static_cast<uint32_t>(i));
    }
    auto [at, added] = children_.emplace(key(parent, func), static_cast<uint32_t>(nodes_.size()));
    if (added) nodes_.push_back(Node{parent, func});
    return at->second;
}

void PathCounts::zero_below(uint32_t path) {
    // A child is always made after its parent: one forward sweep marks every
    // descendant.
    std::vector<bool> below(nodes_.size(), false);
    below[path] = true;
    for (size_t i = path + 1; i < nodes_.size(); ++i) {
        const uint32_t up = nodes_[i].parent;
        if (up != kTop && below[up]) {
            below[i] = true;
            nodes_[i].calls = 0;
            nodes_[i].inherited = false;
            nodes_[i].ticks = 0;
            nodes_[i].cpu = 0;
        }
    }
}

size_t PathCounts::bytes() const noexcept {
    // A hash node holds the key, the value and a link; the buckets a pointer each.
    return nodes_.capacity() * sizeof(Node) + children_.size() * (sizeof(uint64_t) * 2 + sizeof(void *)) +
           children_.bucket_count() * sizeof(void *);
}

std::vector<uint32_t> PathCounts::preorder() const {
    const size_t n = nodes_.size();
    // Children lists in creation order, as offsets into one array.
    std::vector<uint32_t> first(n + 1, 0), kids(n);
    std::vector<uint32_t> roots;
    for (size_t i = 0; i < n; ++i)
        if (nodes_[i].parent != kTop) ++first[nodes_[i].parent + 1];
    for (size_t i = 0; i < n; ++i) first[i + 1] += first[i];
    std::vector<uint32_t> fill(first.begin(), first.end() - 1);
    for (size_t i = 0; i < n; ++i) {
        if (nodes_[i].parent != kTop)
            kids[fill[nodes_[i].parent]++] = static_cast<uint32_t>(i);
        else
            roots.push_back(static_cast<uint32_t>(i));
    }
    std::vector<uint32_t> order, walk(roots.rbegin(), roots.rend());
    order.reserve(n);
    while (!walk.empty()) {
        uint32_t at = walk.back();
        walk.pop_back();
        // A path without calls (its calls were discarded) has none below it.
        if (!nodes_[at].calls && !nodes_[at].inherited) continue;
        order.push_back(at);
        for (uint32_t k = first[at + 1]; k-- > first[at];) walk.push_back(kids[k]);
    }
    return order;
}

void PathCounts::merge(const PathCounts &other) {
    // A child is always made after its parent: one forward sweep finds each
    // parent's place here before its children's.
    std::vector<uint32_t> here(other.nodes_.size(), kNone);
    for (size_t i = 0; i < other.nodes_.size(); ++i) {
        const Node &from = other.nodes_[i];
        const uint32_t up = from.parent == kTop ? kTop : here[from.parent];
        const uint32_t at = find_or_add(up, from.func);  // may move the nodes
        here[i] = at;
        Node &to = nodes_[at];
        to.calls += from.calls;
        to.ticks = wrapped(to.ticks, from.ticks);
        to.cpu += from.cpu;
        to.inherited = to.inherited || from.inherited;
    }
}

void PathCounts::clear() {
    nodes_.clear();
    nodes_.shrink_to_fit();
    children_.clear();
    children_.rehash(0);
    top_last_ = kNone;
}

}  // namespace varbo::rec
