#include "paths/path_counts.h"

namespace varbo::rec {

size_t PathCounts::slot_of(uint32_t parent, uint32_t func) const noexcept {
    const size_t mask = slots_.size() - 1;
    // Fibonacci hashing: the high bits of the product are the well-mixed ones.
    size_t at = static_cast<size_t>((key(parent, func) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    for (;;) {
        const uint32_t path = slots_[at];
        if (path == kNone) return at;
        const Node &n = nodes_[path];
        if (n.parent == parent && n.func == func) return at;
        at = (at + 1) & mask;
    }
}

void PathCounts::grow_slots() {
    slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, kNone);
    for (size_t i = 0; i < nodes_.size(); ++i)
        slots_[slot_of(nodes_[i].parent, nodes_[i].func)] = static_cast<uint32_t>(i);
}

uint32_t PathCounts::find(uint32_t parent, uint32_t func) const {
    return slots_.empty() ? kNone : slots_[slot_of(parent, func)];
}

uint32_t PathCounts::find_or_add(uint32_t parent, uint32_t func) {
    if ((nodes_.size() + 1) * 2 > slots_.size()) grow_slots();
    const size_t at = slot_of(parent, func);
    if (slots_[at] == kNone) {
        slots_[at] = static_cast<uint32_t>(nodes_.size());
        nodes_.push_back(Node{parent, func});
    }
    return slots_[at];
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
    return nodes_.capacity() * sizeof(Node) + slots_.capacity() * sizeof(uint32_t);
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
    slots_.clear();
    slots_.shrink_to_fit();
    top_last_ = kNone;
}

}  // namespace varbo::rec
