// One thread's calls counted by call path as they end: a trie of the paths
// met (a path is the names from a top-level call down), each with its calls
// and summed ticks. Every call that ends is counted, kept in the log or
// dropped from it, so the counts are exact whatever the log keeps; memory
// grows with the distinct paths, never with the calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "calls/interval.h"
#include "paths/growing_array.h"

namespace varbo::rec {

class PathCounts {
public:
    static constexpr uint32_t kTop = UINT32_MAX;  // the parent of a top-level path
    static constexpr uint32_t kNone = UINT32_MAX;

    // The path of a call of `func` made from path `parent` (kTop at the top
    // level), made when new. A loop calling the same function again finds
    // it in a small cache of the last child met by parent, without a hash
    // look-up.
    uint32_t child(uint32_t parent, uint32_t func) {
        const uint32_t cached = cached_child(parent, func);
        if (cached != kNone) return cached;
        const uint32_t found = find_or_add(parent, func);  // may remake the cache
        if (parent == kTop)
            top_last_ = found;
        else if (!recent_.empty())
            recent_[recent_at(parent)] = found;
        return found;
    }
    // The path child() finds in its cache, or kNone.
    uint32_t cached_child(uint32_t parent, uint32_t func) const noexcept {
        const uint32_t last = parent == kTop ? top_last_ : recent_.empty() ? kNone : recent_[recent_at(parent)];
        return last != kNone && nodes_[last].func == func && nodes_[last].parent == parent ? last : kNone;
    }
    // At most `max_paths` paths of their own: past them, a call on a path
    // not met yet is counted on its caller's path's child named `fold`
    // instead (made then, past the limit), a fold's callees on its own
    // child `fold`, and so on down: a chain by depth, so that the times of
    // folded calls nested in one another still add up as their callers'.
    // The name is put in `names` when the first call folds.
    void limit(size_t max_paths, NameTable &names, const char *fold) noexcept {
        max_paths_ = max_paths;
        names_ = &names;
        fold_name_ = fold;
    }
    // The path of `func` under `parent`, or kNone when never met.
    uint32_t find(uint32_t parent, uint32_t func) const;

    // Sums wrap rather than overflow (a damaged file's times may be any).
    void add(uint32_t path, int64_t ticks) noexcept {
        Node &n = nodes_[path];
        ++n.calls;  // below the inherited bit: 2^63 calls are never reached
        n.ticks = wrapped(n.ticks, ticks);
    }
    // A call this process inherited open from the parent that forked it
    // (entered at the fork): its time here is counted, but the call is the
    // parent's, counted there.
    void add_inherited(uint32_t path, int64_t ticks) noexcept {
        Node &n = nodes_[path];
        n.calls |= kInheritedBit;
        n.ticks = wrapped(n.ticks, ticks);
    }
    void add_cpu(uint32_t path, int64_t ns) {
        if (path >= cpu_.size()) cpu_.resize(nodes_.size(), 0);  // grows as the nodes do
        cpu_[path] += ns;
    }
    void add_calls(uint32_t path, uint64_t calls, int64_t ticks) noexcept {
        Node &n = nodes_[path];
        n.calls += calls;
        n.ticks = wrapped(n.ticks, ticks);
    }
    void subtract(uint32_t path, int64_t ticks) noexcept {
        Node &n = nodes_[path];
        if (n.calls & ~kInheritedBit) --n.calls;
        n.ticks = wrapped(n.ticks, -static_cast<uint64_t>(ticks));
    }
    // Sets the counts of every path below `path` (not its own) to zero.
    void zero_below(uint32_t path);

    size_t size() const noexcept { return nodes_.size(); }
    uint32_t parent(uint32_t path) const noexcept { return nodes_[path].parent; }
    uint32_t func(uint32_t path) const noexcept { return nodes_[path].func; }
    uint64_t calls(uint32_t path) const noexcept { return nodes_[path].calls & ~kInheritedBit; }
    // Whether a call inherited open ended on the path (see add_inherited).
    bool inherited(uint32_t path) const noexcept { return (nodes_[path].calls & kInheritedBit) != 0; }
    int64_t ticks(uint32_t path) const noexcept { return nodes_[path].ticks; }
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
    // The calls, and in the top bit whether an inherited call ended on the
    // path (see add_inherited).
    static constexpr uint64_t kInheritedBit = uint64_t{1} << 63;
    struct Node {
        uint32_t parent;
        uint32_t func;
        uint64_t calls = 0;
        int64_t ticks = 0;
    };  // 24 bytes: what a path holds for the whole run
    static_assert(sizeof(Node) == 24, "a path's node is 24 bytes");
    static int64_t wrapped(int64_t a, uint64_t b) noexcept {
        return static_cast<int64_t>(static_cast<uint64_t>(a) + b);
    }
    static int64_t wrapped(int64_t a, int64_t b) noexcept { return wrapped(a, static_cast<uint64_t>(b)); }
    // (parent, func) -> path, open addressing with linear probing: a slot
    // holds kEmpty, or a path (its node says its parent and function) in its
    // low bits_ bits and a tag of its hash above them, so that a probe reads
    // a node only when the tags agree. A path is below half the slots (at
    // most half are used), so its bits are never all ones, as kEmpty's are.
    // Four bytes a slot: a million paths take 8 MB here.
    static constexpr uint32_t kEmpty = UINT32_MAX;
    static uint64_t hash(uint32_t parent, uint32_t func) noexcept {  // Fibonacci hashing
        return ((static_cast<uint64_t>(parent) << 32) | func) * 0x9E3779B97F4A7C15ull;
    }
    // The hash's bits just below those that pick the slot.
    uint32_t tag_of(uint64_t h) const noexcept { return static_cast<uint32_t>(h >> 32) << bits_; }
    uint32_t path_in(uint32_t slot) const noexcept { return slot & ((uint32_t{1} << bits_) - 1); }
    size_t slot_of(uint64_t h) const noexcept { return static_cast<size_t>(h >> (64 - bits_)); }
    size_t recent_at(uint32_t parent) const noexcept {
        return static_cast<size_t>((parent * 0x9E3779B1u) >> (32 - recent_bits_));
    }
    uint32_t find_or_add(uint32_t parent, uint32_t func);
    void grow();
    uint32_t scan(uint32_t parent, uint32_t func) const noexcept;
    // A trie of a few paths (a short task's) is searched by a scan, with no
    // slots allocated; the slots are made once it has more.
    static constexpr size_t kScanned = 16;
    static constexpr size_t kFirstNodes = 4;  // room made at the first path: a task may hold thousands of tries at once

    GrowingArray<Node> nodes_;
    // CPU nanoseconds by path, made only when the log counts them (a run
    // without them keeps no room for them); shorter than nodes_ until the
    // newest paths get some.
    GrowingArray<int64_t> cpu_;
    GrowingArray<uint32_t> slots_;  // empty while few
    unsigned bits_ = 0;             // log2(slots_.size())
    // The last child met by parent, by a hash of the parent (a cache:
    // several parents share an entry), made with the first path, then with
    // the slots, an eighth of their number up to 2^kRecentMaxBits.
    static constexpr unsigned kRecentMaxBits = 12;
    static constexpr unsigned kFirstRecentBits = 3;  // the scanned trie's: 32 bytes
    GrowingArray<uint32_t> recent_;
    unsigned recent_bits_ = 0;
    uint32_t top_last_ = kNone;
    // See limit().
    size_t max_paths_ = SIZE_MAX;
    NameTable *names_ = nullptr;
    const char *fold_name_ = nullptr;
    uint32_t fold_ = kNone;  // its id, once a call folded
    uint32_t fold_id() {
        if (fold_ == kNone) fold_ = names_->intern(fold_name_);
        return fold_;
    }
};

}  // namespace varbo::rec
