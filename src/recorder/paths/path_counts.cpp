#include "paths/path_counts.h"

namespace varbo::rec {

uint32_t PathCounts::scan(uint32_t parent, uint32_t func) const noexcept {
    for (uint32_t i = 0; i < size_; ++i)
        if (node(i).func == func && node(i).parent == parent) return i;
    return kNone;
}

void PathCounts::push(const Node &n) {
    if (chunks_.empty() || chunks_.back().size() == kChunk) {
        chunks_.emplace_back();
        chunks_.back().reserve(chunks_.size() == 1 ? kFirstNodes : kChunk);
        starts_.push_back(nullptr);
    }
    std::vector<Node> &last = chunks_.back();
    last.push_back(n);  // the first chunk may move as it grows
    starts_.back() = last.data();
    ++size_;
}

uint32_t PathCounts::find(uint32_t parent, uint32_t func) const {
    if (slots_.empty()) return scan(parent, func);
    const size_t mask = slots_.size() - 1;
    const uint64_t h = hash(parent, func);
    const uint32_t tag = tag_of(h);
    for (size_t at = slot_of(h);; at = (at + 1) & mask) {
        const Slot s = slots_[at];
        if (s.path == kNone) return kNone;
        if (s.tag == tag && node(s.path).parent == parent && node(s.path).func == func) return s.path;
    }
}

uint32_t PathCounts::find_or_add(uint32_t parent, uint32_t func) {
    if (slots_.empty() && size_ < kScanned) {
        const uint32_t found = scan(parent, func);
        if (found != kNone) return found;
        push(Node{parent, func});
        return static_cast<uint32_t>(size_ - 1);
    }
    if ((size_ + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    const uint64_t h = hash(parent, func);
    const uint32_t tag = tag_of(h);
    for (size_t at = slot_of(h);; at = (at + 1) & mask) {
        const Slot s = slots_[at];
        if (s.path == kNone) {
            const uint32_t path = static_cast<uint32_t>(size_);
            slots_[at] = Slot{path, tag};
            push(Node{parent, func});
            return path;
        }
        if (s.tag == tag && node(s.path).parent == parent && node(s.path).func == func) return s.path;
    }
}

void PathCounts::grow() {
    const size_t size = slots_.empty() ? 4 * kScanned : slots_.size() * 2;
    unsigned bits = 0;
    while ((size_t{1} << bits) < size) ++bits;
    std::vector<Slot>(size).swap(slots_);
    shift_ = 64 - bits;
    const size_t mask = size - 1;
    for (uint32_t p = 0; p < size_; ++p) {
        const uint64_t h = hash(node(p).parent, node(p).func);
        size_t at = slot_of(h);
        while (slots_[at].path != kNone) at = (at + 1) & mask;
        slots_[at] = Slot{p, tag_of(h)};
    }
}

void PathCounts::zero_below(uint32_t path) {
    // A child is always made after its parent: one forward sweep marks every
    // descendant.
    std::vector<bool> below(size_, false);
    below[path] = true;
    for (uint32_t i = path + 1; i < size_; ++i) {
        Node &n = node(i);
        const uint32_t up = n.parent;
        if (up != kTop && below[up]) {
            below[i] = true;
            n.calls = 0;
            n.inherited = false;
            n.ticks = 0;
            if (i < cpu_.size()) cpu_[i] = 0;
        }
    }
}

size_t PathCounts::bytes() const noexcept {
    size_t nodes = 0;
    for (const std::vector<Node> &c : chunks_) nodes += c.capacity();
    return nodes * sizeof(Node) + starts_.capacity() * sizeof(Node *) + slots_.capacity() * sizeof(Slot) +
           cpu_.capacity() * sizeof(int64_t);
}

std::vector<uint32_t> PathCounts::preorder() const {
    const size_t n = size_;
    // Children lists in creation order, as offsets into one array.
    std::vector<uint32_t> first(n + 1, 0), kids(n);
    std::vector<uint32_t> roots;
    for (uint32_t i = 0; i < n; ++i)
        if (node(i).parent != kTop) ++first[node(i).parent + 1];
    for (size_t i = 0; i < n; ++i) first[i + 1] += first[i];
    std::vector<uint32_t> fill(first.begin(), first.end() - 1);
    for (uint32_t i = 0; i < n; ++i) {
        if (node(i).parent != kTop)
            kids[fill[node(i).parent]++] = i;
        else
            roots.push_back(i);
    }
    std::vector<uint32_t> order, walk(roots.rbegin(), roots.rend());
    order.reserve(n);
    while (!walk.empty()) {
        uint32_t at = walk.back();
        walk.pop_back();
        // A path without calls (its calls were discarded) has none below it.
        if (!node(at).calls && !node(at).inherited) continue;
        order.push_back(at);
        for (uint32_t k = first[at + 1]; k-- > first[at];) walk.push_back(kids[k]);
    }
    return order;
}

void PathCounts::merge(const PathCounts &other) {
    // A child is always made after its parent: one forward sweep finds each
    // parent's place here before its children's.
    std::vector<uint32_t> here(other.size_, kNone);
    for (uint32_t i = 0; i < other.size_; ++i) {
        const Node &from = other.node(i);
        const uint32_t up = from.parent == kTop ? kTop : here[from.parent];
        const uint32_t at = find_or_add(up, from.func);  // may move the nodes
        here[i] = at;
        Node &to = node(at);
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
    std::vector<std::vector<Node>>().swap(chunks_);
    std::vector<Node *>().swap(starts_);
    size_ = 0;
    std::vector<int64_t>().swap(cpu_);
    slots_.clear();
    slots_.shrink_to_fit();
    shift_ = 64;
    top_last_ = kNone;
}

}  // namespace varbo::rec
