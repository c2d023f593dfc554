#include "paths/path_profile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace varbo::rec {

namespace {

// (caller, callee) -> edge index, open addressing with linear probing: a
// million paths make two million look-ups here, which a node-based map
// made the larger part of the end of a run.
class EdgeIndex {
public:
    // The edge of `key`, or `fresh` when new (then stored).
    uint32_t find_or_add(uint64_t key, uint32_t fresh) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        const size_t mask = slots_.size() - 1;
        for (size_t at = slot_of(key, mask);; at = (at + 1) & mask) {
            Slot &s = slots_[at];
            if (s.edge == kEmpty) {
                s = Slot{key, fresh};
                ++used_;
                return fresh;
            }
            if (s.key == key) return s.edge;
        }
    }

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    struct Slot {
        uint64_t key = 0;
        uint32_t edge = kEmpty;
    };
    static size_t slot_of(uint64_t key, size_t mask) noexcept {
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    }
    void grow() {
        std::vector<Slot> old(std::max<size_t>(64, slots_.size() * 2));
        old.swap(slots_);
        const size_t mask = slots_.size() - 1;
        for (const Slot &s : old) {
            if (s.edge == kEmpty) continue;
            size_t at = slot_of(s.key, mask);
            while (slots_[at].edge != kEmpty) at = (at + 1) & mask;
            slots_[at] = s;
        }
    }
    std::vector<Slot> slots_;
    size_t used_ = 0;
};

}  // namespace

PathProfile profile_paths(const std::vector<int32_t> &parent, const std::vector<uint32_t> &func,
                          const std::vector<uint64_t> &calls, const std::vector<double> &total,
                          const std::vector<double> &self_time) {
    PathProfile p;
    const size_t n = parent.size();
    // Each name id's function index here: by a table as long as the
    // largest id, unless that is far longer than the paths (a short task's
    // few paths among many names), then by a map.
    uint32_t largest = 0;
    for (uint32_t f : func) largest = std::max(largest, f);
    constexpr uint32_t kUnseen = UINT32_MAX;
    const bool by_table = largest <= 16 * n + 4096;
    std::vector<uint32_t> table(by_table && n ? size_t{largest} + 1 : 0, kUnseen);
    std::unordered_map<uint32_t, uint32_t> map;
    p.path_function.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t &at = by_table ? table[func[i]] : map.emplace(func[i], kUnseen).first->second;
        if (at == kUnseen) {
            at = static_cast<uint32_t>(p.functions.size());
            p.functions.push_back(func[i]);
        }
        p.path_function.push_back(at);
    }
    const size_t m = p.functions.size();
    p.calls.assign(m, 0);
    p.self_time.assign(m, 0.0);
    p.cumulative.assign(m, 0.0);
    std::vector<uint32_t> active(m, 0);  // per function: paths on the current stack that are it
    EdgeIndex edge_of;                               // caller * m + callee -> index in edges
    std::vector<uint32_t> pairs;                     // per edge: times on the current stack
    std::vector<uint32_t> stack;                     // paths from the top level down
    std::vector<int64_t> keys;                       // per stacked path: its edge, -1 at the top
    for (size_t i = 0; i < n; ++i) {
        const int32_t up = parent[i];
        while (!stack.empty() && static_cast<int32_t>(stack.back()) != up) {
            --active[p.path_function[stack.back()]];
            stack.pop_back();
            if (keys.back() >= 0) --pairs[static_cast<size_t>(keys.back())];
            keys.pop_back();
        }
        const uint32_t f = p.path_function[i];
        p.calls[f] += calls[i];
        p.self_time[f] += self_time[i];
        if (!active[f]) p.cumulative[f] += total[i];
        ++active[f];
        stack.push_back(static_cast<uint32_t>(i));
        if (up < 0) {
            keys.push_back(-1);
            continue;
        }
        const uint32_t caller = p.path_function[static_cast<size_t>(up)];
        const uint32_t fresh = static_cast<uint32_t>(p.edges.size());
        const uint32_t e = edge_of.find_or_add(static_cast<uint64_t>(caller) * m + f, fresh);
        if (e == fresh) {
            p.edges.push_back(PathProfile::Edge{caller, f, 0, 0.0});
            pairs.push_back(0);
        }
        p.edges[e].calls += calls[i];
        if (!pairs[e]) p.edges[e].time += total[i];
        ++pairs[e];
        keys.push_back(e);
    }
    return p;
}

}  // namespace varbo::rec
