/*
 * Ranks a thread's ended calls into two bounded heaps, one for the timeline and one for the
 * longest intervals, and sums the top-level spans. Calls first wait in a small buffer, which is
 * ranked when it is full, before a result is read and before records are taken back. Ranking also
 * refreshes the two thresholds by which ended() turns most work away.
 */
#include "paths/live_view.h"

#include <algorithm>
#include <cmath>

namespace varbo::rec {

void LiveView::pend(uint64_t index, uint32_t depth, uint32_t path, uint32_t name, int64_t start, int64_t end,
                    const TimeScale &scale) {
    if (pending_n_ == kPending) settle();
    pending_[pending_n_++] = Pending{index, depth, path, name, start, end};
    scale_ = scale;
}

void LiveView::settle() const {
    const uint32_t n = pending_n_;
    pending_n_ = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const Pending &p = pending_[i];
        add(p.index, p.depth, p.path, p.name, p.start, p.end, scale_);
    }
}

void LiveView::add(uint64_t index, uint32_t depth, uint32_t path, uint32_t name, int64_t start, int64_t end,
                   const TimeScale &scale) const {
    // The values a pass over the records computes, from the same ticks.
    const Entry e{index, depth, path, name, scale.value(start), scale.value(end)};
    const double span = e.end - e.start;
    // A span that is not a number would break the heap's ordering, and an infinite one would spoil
    // the sum.
    if (!std::isfinite(span)) return;
    if (depth == 1) top_span_ += span;
    if (longest_.empty() && timeline_.empty()) {  // the first entry
        timeline_.reserve(std::min(timeline_cap_, kFirstEntries));
        longest_.reserve(std::min(longest_n_, kFirstEntries));
    }
    if (depth <= timeline_depth_ || kept_at_any_depth(name)) {
        if (timeline_.size() < timeline_cap_)
            timeline_.push(e);
        else if (timeline_cap_ && index < timeline_.top().index) {
            // A caller ends after its callees but has a smaller index, so it can still push out
            // the entry last in pre-order.
            timeline_.pop();
            timeline_.push(e);
        }
        note_timeline_room();
    }
    if (!longest_n_) {
        gate_ = INT64_MAX;
        return;
    }
    if (longest_.size() < longest_n_) {
        longest_.push(e);
    } else {
        const Entry &least = longest_.top();
        const double least_span = least.end - least.start;
        if (span < least_span || (span == least_span && index > least.index)) return;
        longest_.pop();
        longest_.push(e);
    }
    if (longest_.size() == longest_n_) {
        // A span two ticks shorter than the shortest kept cannot beat it.
        const double ticks = (longest_.top().end - longest_.top().start) * scale.ticks_per_unit();
        // With a shortest kept span of 100 ticks the gate is 98. The 4e18 bound keeps the cast
        // within int64_t.
        gate_ = ticks > 4e18 ? INT64_MAX : std::max<int64_t>(0, static_cast<int64_t>(ticks) - 2);
    }
}

void LiveView::forget_from(uint64_t index) {
    settle();
    // A priority queue drops only its top, so the heap is emptied and refilled from a copy.
    auto keep = [index](auto &heap) {
        auto copy = heap;
        heap = {};
        for (; !copy.empty(); copy.pop())
            if (copy.top().index < index) heap.push(copy.top());
    };
    keep(timeline_);
    keep(longest_);
    note_timeline_room();
    gate_ = 0;  // the longest may have room again
}

std::vector<LiveView::Entry> LiveView::timeline() const {
    settle();
    std::vector<Entry> out;
    // The top is the last in pre-order, so popping yields the entries backwards.
    for (auto copy = timeline_; !copy.empty(); copy.pop()) out.push_back(copy.top());
    std::reverse(out.begin(), out.end());
    return out;
}

std::vector<LiveView::Entry> LiveView::longest() const {
    settle();
    std::vector<Entry> out;
    for (auto copy = longest_; !copy.empty(); copy.pop()) out.push_back(copy.top());
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace varbo::rec
