#include "paths/path_counts.h"

#include <algorithm>
#include <new>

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
    const uint32_t tag = tag_of(h), tag_mask = ~((uint32_t{1} << bits_) - 1);
    for (size_t at = slot_of(h);; at = (at + 1) & mask) {
        const uint32_t s = slots_[at];
        if (s == kEmpty) return kNone;
        const uint32_t path = path_in(s);
        if ((s & tag_mask) == tag && nodes_[path].parent == parent && nodes_[path].func == func) return path;
    }
}

uint32_t PathCounts::find_or_add(uint32_t parent, uint32_t func) {
    if (slots_.empty() && nodes_.size() < kScanned) {
        const uint32_t found = scan(parent, func);
        if (found != kNone) return found;
        if (nodes_.size() >= max_paths_ && func != fold_) return find_or_add(parent, fold_id());
        if (nodes_.empty()) {
            nodes_.reserve(kFirstNodes);
            // A loop in a short trie finds its path cached too.
            recent_bits_ = kFirstRecentBits;
            recent_.resize(size_t{1} << recent_bits_, kNone);
        }
        nodes_.push_back(Node{parent, func});
        return static_cast<uint32_t>(nodes_.size() - 1);
    }
    if ((nodes_.size() + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    const uint64_t h = hash(parent, func);
    const uint32_t tag = tag_of(h), tag_mask = ~((uint32_t{1} << bits_) - 1);
    for (size_t at = slot_of(h);; at = (at + 1) & mask) {
        const uint32_t s = slots_[at];
        if (s == kEmpty) {
            if (nodes_.size() >= max_paths_ && func != fold_) return find_or_add(parent, fold_id());
            const uint32_t path = static_cast<uint32_t>(nodes_.size());
            slots_[at] = path | tag;
            nodes_.push_back(Node{parent, func});
            return path;
        }
        const uint32_t path = path_in(s);
        if ((s & tag_mask) == tag && nodes_[path].parent == parent && nodes_[path].func == func) return path;
    }
}

void PathCounts::grow() {
    const size_t size = slots_.empty() ? 4 * kScanned : slots_.size() * 2;
    unsigned bits = 0;
    while ((size_t{1} << bits) < size) ++bits;
    // A slot keeps a path in `bits` bits: past 2^31 slots (a billion paths)
    // there is no room for more.
    if (bits > 31) throw std::bad_alloc();
    slots_.clear();  // freed before the larger table is made
    slots_.resize(size, kEmpty);
    bits_ = bits;
    const size_t mask = size - 1;
    for (size_t p = 0; p < nodes_.size(); ++p) {
        const uint64_t h = hash(nodes_[p].parent, nodes_[p].func);
        size_t at = slot_of(h);
        while (slots_[at] != kEmpty) at = (at + 1) & mask;
        slots_[at] = static_cast<uint32_t>(p) | tag_of(h);
    }
    recent_bits_ = std::min(bits - 3, kRecentMaxBits);
    recent_.clear();
    recent_.resize(size_t{1} << recent_bits_, kNone);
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
            nodes_[i].calls = 0;  // and the inherited bit
            nodes_[i].ticks = 0;
            if (i < cpu_.size()) cpu_[i] = 0;
        }
    }
}

size_t PathCounts::bytes() const noexcept {
    return nodes_.capacity() * sizeof(Node) + slots_.capacity() * sizeof(uint32_t) +
           recent_.capacity() * sizeof(uint32_t) +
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
        if (!nodes_[at].calls) continue;  // nor an inherited one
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
        // The calls add up below the inherited bits, which are or'ed.
        to.calls = ((to.calls & ~kInheritedBit) + (from.calls & ~kInheritedBit)) |
                   ((to.calls | from.calls) & kInheritedBit);
        to.ticks = wrapped(to.ticks, from.ticks);
        if (i < other.cpu_.size() && other.cpu_[i]) add_cpu(at, other.cpu_[i]);
    }
}

void PathCounts::drop_index() noexcept {
    slots_.clear();
    recent_.clear();
    bits_ = recent_bits_ = 0;
}

void PathCounts::clear() {
    nodes_.clear();
    cpu_.clear();
    drop_index();
    top_last_ = kNone;
}

}  // namespace varbo::rec
