// One thread's calls counted by call path as they end: a trie of the paths
// met (a path is the names from a top-level call down), each with its calls
// and summed ticks. Every call that ends is counted, kept in the log or
// dropped from it, so the counts are exact whatever the log keeps; memory
// grows with the distinct paths, never with the calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varbo::rec {

class PathCounts {
public:
    static constexpr uint32_t kTop = UINT32_MAX;  // the parent of a top-level path
    static constexpr uint32_t kNone = UINT32_MAX;

    // The path of a call of `func` made from path `parent` (kTop at the top
    // level), made when new. A loop calling the same function again finds
    // it in the parent's one-entry cache, without a hash look-up.
    uint32_t child(uint32_t parent, uint32_t func) {
        const uint32_t last = parent == kTop ? top_last_ : node(parent).last_child;
        if (last != kNone && node(last).func == func) return last;
        const uint32_t found = find_or_add(parent, func);  // may move the nodes
        (parent == kTop ? top_last_ : node(parent).last_child) = found;
        return found;
    }
    // The path child() finds in the parent's cache, or kNone.
    uint32_t cached_child(uint32_t parent, uint32_t func) const noexcept {
        const uint32_t last = parent == kTop ? top_last_ : node(parent).last_child;
        return last != kNone && node(last).func == func ? last : kNone;
    }
    // The path of `func` under `parent`, or kNone when never met.
    uint32_t find(uint32_t parent, uint32_t func) const;

    // Sums wrap rather than overflow (a damaged file's times may be any).
    void add(uint32_t path, int64_t ticks) noexcept {
        Node &n = node(path);
        ++n.calls;
        n.ticks = wrapped(n.ticks, ticks);
    }
    // A call this process inherited open from the parent that forked it
    // (entered at the fork): its time here is counted, but the call is the
    // parent's, counted there.
    void add_inherited(uint32_t path, int64_t ticks) noexcept {
        Node &n = node(path);
        n.inherited = true;
        n.ticks = wrapped(n.ticks, ticks);
    }
    void add_cpu(uint32_t path, int64_t ns) {
        if (path >= cpu_.size()) cpu_.resize(size_, 0);  // grows as the nodes do
        cpu_[path] += ns;
    }
    void add_calls(uint32_t path, uint64_t calls, int64_t ticks) noexcept {
        Node &n = node(path);
        n.calls += calls;
        n.ticks = wrapped(n.ticks, ticks);
    }
    void subtract(uint32_t path, int64_t ticks) noexcept {
        Node &n = node(path);
        if (n.calls) --n.calls;
        n.ticks = wrapped(n.ticks, -static_cast<uint64_t>(ticks));
    }
    // Sets the counts of every path below `path` (not its own) to zero.
    void zero_below(uint32_t path);

    size_t size() const noexcept { return size_; }
    uint32_t parent(uint32_t path) const noexcept { return node(path).parent; }
    uint32_t func(uint32_t path) const noexcept { return node(path).func; }
    uint64_t calls(uint32_t path) const noexcept { return node(path).calls; }
    // Whether a call inherited open ended on the path (see add_inherited).
    bool inherited(uint32_t path) const noexcept { return node(path).inherited; }
    int64_t ticks(uint32_t path) const noexcept { return node(path).ticks; }
    // CPU nanoseconds, when the log counts them.
    int64_t cpu(uint32_t path) const noexcept { return path < cpu_.size() ? cpu_[path] : 0; }
    // What the trie holds in memory, roughly (for the recorder's budget).
    size_t bytes() const noexcept;

    // The paths that have calls or inherited ones, in pre-order (each one's descendants follow
    // it in a block), children in the order first met.
    std::vector<uint32_t> preorder() const;

    void clear();
    // Frees the look-up index (a quarter of the trie or more) and keeps the
    // paths: for a last read of them, when memory is tightest. A look-up
    // after it scans, and adding a path makes the index again.
    void drop_index() noexcept;
    // Adds every path of `other` (another thread's or track's trie) to this
    // one, by the same names from the top: calls, ticks and CPU summed.
    void merge(const PathCounts &other);

private:
    struct Node {
        uint32_t parent;
        uint32_t func;
        uint32_t last_child = kNone;
        bool inherited = false;
        uint64_t calls = 0;
        int64_t ticks = 0;
    };  // 32 bytes: what a path holds for the whole run
    static int64_t wrapped(int64_t a, uint64_t b) noexcept {
        return static_cast<int64_t>(static_cast<uint64_t>(a) + b);
    }
    static int64_t wrapped(int64_t a, int64_t b) noexcept { return wrapped(a, static_cast<uint64_t>(b)); }
    // (parent, func) -> path, open addressing with linear probing: a slot
    // holds a path (its node says its parent and function) or kNone, and a
    // tag of its hash, so that a probe reads a node only when the tags
    // agree. Eight bytes a slot, at most half of them used: a million paths
    // take 16 MB here, where a node-based map took about 40.
    struct Slot {
        uint32_t path = kNone;
        uint32_t tag = 0;
    };
    static uint64_t hash(uint32_t parent, uint32_t func) noexcept {  // Fibonacci hashing
        return ((static_cast<uint64_t>(parent) << 32) | func) * 0x9E3779B97F4A7C15ull;
    }
    static uint32_t tag_of(uint64_t h) noexcept { return static_cast<uint32_t>(h >> 16); }
    size_t slot_of(uint64_t h) const noexcept { return static_cast<size_t>(h >> shift_); }
    uint32_t find_or_add(uint32_t parent, uint32_t func);
    void grow();
    uint32_t scan(uint32_t parent, uint32_t func) const noexcept;
    // A trie of a few paths (a short task's) is searched by a scan, with no
    // slots allocated; the slots are made once it has more.
    static constexpr size_t kScanned = 16;
    static constexpr size_t kFirstNodes = 4;  // room made at the first path: a task may hold thousands of tries at once

    // The nodes in chunks of kChunk, never moved once a chunk is full: a
    // growing trie copies at most one chunk, where one vector of a million
    // nodes held the old and the new array (64 MB) at once. The first chunk
    // grows as a vector does, so that a short task's trie stays small.
    static constexpr unsigned kChunkBits = 16;
    static constexpr size_t kChunk = size_t{1} << kChunkBits;  // 2 MiB of nodes
    Node &node(uint32_t path) noexcept { return starts_[path >> kChunkBits][path & (kChunk - 1)]; }
    const Node &node(uint32_t path) const noexcept {
        return starts_[path >> kChunkBits][path & (kChunk - 1)];
    }
    void push(const Node &n);
    std::vector<std::vector<Node>> chunks_;
    std::vector<Node *> starts_;  // each chunk's first node
    size_t size_ = 0;
    // CPU nanoseconds by path, made only when the log counts them (a run
    // without them keeps no room for them); shorter than the nodes until the
    // newest paths get some.
    std::vector<int64_t> cpu_;
    std::vector<Slot> slots_;  // empty while few
    unsigned shift_ = 64;  // 64 - log2(slots_.size())
    uint32_t top_last_ = kNone;
};

}  // namespace varbo::rec
