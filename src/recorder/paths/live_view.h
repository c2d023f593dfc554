// What the reports take of a thread's intervals besides the path counts
// (its longest intervals, the timeline of its top levels, the summed span
// of its top-level calls), kept as the calls end, so that a log whose
// records have left for the record file is never read back. It keeps what
// a pass over the records in pre-order keeps (CallPaths): the same
// entries, ranked and cut alike.
#pragma once

#include <cstdint>
#include <queue>
#include <vector>

#include "calls/time_scale.h"

namespace varbo::rec {

// What the reports keep of a thread by default: its 10 longest intervals,
// and at most 20,000 intervals of its top three levels as its timeline.
inline constexpr size_t kLongestKept = 10;
inline constexpr uint32_t kTimelineDepth = 3;
inline constexpr size_t kTimelineCap = 20000;
// The name of the calls that record a coroutine's waits, alone or followed
// by a space and the function it awaited: kept in a timeline at any depth.
inline constexpr const char *kWaitName = "<await>";

class LiveView {
public:
    LiveView(size_t longest = kLongestKept, uint32_t timeline_depth = kTimelineDepth,
             size_t timeline_cap = kTimelineCap)
        : longest_n_(longest), timeline_depth_(timeline_depth), timeline_cap_(timeline_cap) {
        note_timeline_room();
    }

    // The timeline keeps the calls of these names at any depth too (by name
    // id, nonzero: a coroutine's waits, which show when a task waited).
    void keep_in_timeline(const std::vector<uint8_t> *names) noexcept { waits_ = names; }

    struct Entry {
        uint64_t index;  // of the record, in pre-order
        uint32_t depth;
        uint32_t path;   // in the log's PathCounts
        uint32_t name;
        double start, end;
    };

    // A kept call ended (its record is `index`); cheap unless it is among
    // the longest so far, a top-level call, or one the timeline has room
    // for (a full timeline keeps the earliest: a later call never enters).
    void ended(uint64_t index, uint32_t depth, uint32_t path, uint32_t name, int64_t start, int64_t end,
               const TimeScale &scale) {
        if (end - start >= gate_ || depth == 1 ||
            ((depth <= timeline_depth_ || kept_at_any_depth(name)) && timeline_takes(index)))
            pend(index, depth, path, name, start, end, scale);
    }
    // Records from `index` on were taken back.
    void forget_from(uint64_t index);
    void clear() {
        const std::vector<uint8_t> *waits = waits_;
        *this = LiveView(longest_n_, timeline_depth_, timeline_cap_);
        waits_ = waits;
    }

    std::vector<Entry> timeline() const;  // in pre-order
    std::vector<Entry> longest() const;   // longest first
    double top_span() const {
        settle();
        return top_span_;
    }

private:
    // Whether the timeline has room for record `index`: while it is not
    // full, or the record comes before its last entry.
    bool timeline_takes(uint64_t index) const noexcept { return index < timeline_before_; }
    void note_timeline_room() const noexcept {
        timeline_before_ = timeline_.size() < timeline_cap_ ? UINT64_MAX
                           : timeline_cap_                  ? timeline_.top().index
                                                            : 0;
    }
    // Ranked later, in the order they came (see Pending); out of line, so
    // that the calls that are not kept pay only for the test above.
    void pend(uint64_t index, uint32_t depth, uint32_t path, uint32_t name, int64_t start, int64_t end,
              const TimeScale &scale);
    bool kept_at_any_depth(uint32_t name) const noexcept {
        return waits_ && name < waits_->size() && (*waits_)[name];
    }
    void add(uint64_t index, uint32_t depth, uint32_t path, uint32_t name, int64_t start, int64_t end,
             const TimeScale &scale) const;
    // Ranks the pending calls, in the order they ended.
    void settle() const;
    struct Later {  // the heap's top: the entry last in pre-order
        bool operator()(const Entry &a, const Entry &b) const { return a.index < b.index; }
    };
    struct Shorter {  // the heap's top: the shortest, the latest of equals
        bool operator()(const Entry &a, const Entry &b) const {
            const double sa = a.end - a.start, sb = b.end - b.start;
            return sa != sb ? sa > sb : a.index < b.index;
        }
    };

    // A heap that makes room for its first entries at once (see add): a
    // short task's log ends a few calls, which would otherwise grow it a
    // step at a time.
    template <class Order>
    struct Heap : std::priority_queue<Entry, std::vector<Entry>, Order> {
        void reserve(size_t n) { this->c.reserve(n); }
    };
    // Small: a server may hold a view for each of thousands of tasks at once.
    static constexpr size_t kFirstEntries = 4;

    // The calls that ended last, not ranked yet: a short task's few calls
    // are most often never asked for (its track is folded into its
    // thread's), so they cost a copy each, not a place in two heaps. Ranked
    // in the order they ended, they give the heaps what ranking each at once
    // gives: the gate and the timeline's room are only looser meanwhile, and
    // add() applies the exact rules.
    struct Pending {
        uint64_t index;
        uint32_t depth, path, name;
        int64_t start, end;
    };
    static constexpr uint32_t kPending = 8;

    size_t longest_n_;
    uint32_t timeline_depth_;
    size_t timeline_cap_;
    const std::vector<uint8_t> *waits_ = nullptr;
    // Filled in when the pending calls are ranked (a const read may do it).
    mutable int64_t gate_ = 0;  // spans in ticks below this cannot rank among the longest
    mutable uint64_t timeline_before_ = UINT64_MAX;  // see timeline_takes
    mutable double top_span_ = 0.0;
    mutable Heap<Later> timeline_;
    mutable Heap<Shorter> longest_;
    mutable uint32_t pending_n_ = 0;
    mutable Pending pending_[kPending]{};
    TimeScale scale_;
};

}  // namespace varbo::rec
