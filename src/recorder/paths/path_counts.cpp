#include "paths/path_counts.h"

namespace varbo::rec {

uint32_t PathCounts::scan(uint32_t parent, uint32_t func) const noexcept {
    for (size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i].func == func && nodes_[i].parent == parent) return static_cast<uint32_t>(i);
    return kNone;
}

uint32_t PathCounts::find(uint32_t parent, uint32_t func) const {
    if (slots_.empty()) return scan(parent, func);
    const size_t mask = slots_.size() - 1;
    const uint64_t h = hash(parent, func);
    const uint32_t tag = tag_of(h);
    for (size_t at = slot_of(h);; at = (at + 1) & mask) {
        const Slot s = slots_[at];
        if (s.path == kNone) return kNone;
        if (s.tag == tag && nodes_[s.path].parent == parent && nodes_[s.path].func == func) return s.path;
    }
}

uint32_t PathCounts::find_or_add(uint32_t parent, uint32_t func) {
    if (slots_.empty() && nodes_.size() < kScanned) {
        const uint32_t found = scan(parent, func);
        if (found != kNone) return found;
        if (nodes_.empty()) nodes_.reserve(kFirstNodes);
        nodes_.push_back(Node{parent, func});
        return static_cast<uint32_t>(nodes_.size() - 1);
    }
    if ((nodes_.size() + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    const uint64_t h = hash(parent, func);
    const uint32_t tag = tag_of(h);
    for (size_t at = slot_of(h);; at = (at + 1) & mask) {
        const Slot s = slots_[at];
        if (s.path == kNone) {
            const uint32_t path = static_cast<uint32_t>(nodes_.size());
            slots_[at] = Slot{path, tag};
            nodes_.push_back(Node{parent, func});
            return path;
        }
        if (s.tag == tag && nodes_[s.path].parent == parent && nodes_[s.path].func == func) return s.path;
    }
}

void PathCounts::grow() {
    const size_t size = slots_.empty() ? 4 * kScanned : slots_.size() * 2;
    unsigned bits = 0;
    while ((size_t{1} << bits) < size) ++bits;
    std::vector<Slot>(size).swap(slots_);
    shift_ = 64 - bits;
    const size_t mask = size - 1;
    for (size_t p = 0; p < nodes_.size(); ++p) {
        const uint64_t h = hash(nodes_[p].parent, nodes_[p].func);
        size_t at = slot_of(h);
        while (slots_[at].path != kNone) at = (at + 1) & mask;
        slots_[at] = Slot{static_cast<uint32_t>(p), tag_of(h)};
    }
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
            if (i < cpu_.size()) cpu_[i] = 0;
        }
    }
}

size_t PathCounts::bytes() const noexcept {
    return nodes_.capacity() * sizeof(Node) + slots_.capacity() * sizeof(Slot) +
           cpu_.capacity() * sizeof(int64_t);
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
        if (i < other.cpu_.size() && other.cpu_[i]) add_cpu(at, other.cpu_[i]);
        to.inherited = to.inherited || from.inherited;
    }
}

void PathCounts::drop_index() noexcept {
    std::vector<Slot>().swap(slots_);
    shift_ = 64;
}

void PathCounts::clear() {
    nodes_.clear();
    nodes_.shrink_to_fit();
    std::vector<int64_t>().swap(cpu_);
    slots_.clear();
    slots_.shrink_to_fit();
    shift_ = 64;
    top_last_ = kNone;
}

}  // namespace varbo::rec
