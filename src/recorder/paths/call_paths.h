// Aggregates the interval stream by call path (the names from a top-level
// call down), in memory proportional to the number of distinct paths. Also
// keeps the longest intervals and a timeline of the top levels.
#pragma once

#include <cstdint>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include "calls/interval.h"

namespace varbo::rec {

class CallPaths : public IntervalSink {
public:
    CallPaths(size_t longest, uint32_t timeline_depth, size_t timeline_cap)
        : longest_n_(longest), timeline_depth_(timeline_depth), timeline_cap_(timeline_cap) {}
    // As LiveView::keep_in_timeline.
    void keep_in_timeline(const std::vector<uint8_t> *names) noexcept { waits_ = names; }
    // The intervals whose extra display is one of `extras` (the calls a
    // forked child inherited open) add their time but no call: the parent
    // made the call and counts it. Empty displays are left out.
    void time_alone(const std::vector<std::string> &extras);
    void interval(const Interval &iv) override;
    // Renumbers the paths so that each one's descendants follow it in a
    // block (true pre-order, children in the order first met). Call once,
    // after the last interval.
    void finish();

    struct Longest {
        double span;
        uint64_t order;
        uint32_t depth;
        uint32_t name;
    };
    struct Moment {
        uint32_t depth;
        uint32_t path;
        double start;
        double end;
    };

    // Per path node, in pre-order (a parent before its children).
    std::vector<int32_t> parent;
    std::vector<uint32_t> func;
    std::vector<uint64_t> calls;
    std::vector<double> total;
    std::vector<double> self_time() const { return own_part(total); }
    // Per path node, when the log counted CPU time (else empty): the CPU
    // time of its calls, in the unit of the times.
    std::vector<double> cpu;
    std::vector<double> cpu_self() const { return own_part(cpu); }

    std::vector<Longest> longest() const;  // longest first
    // In place of the longest met (kept elsewhere, as the same pass would).
    void set_longest(const std::vector<Longest> &rows) {
        best_ = {};
        for (const Longest &l : rows) best_.push(l);
    }
    std::vector<Moment> timeline;
    uint64_t intervals = 0;
    double earliest = 0.0;  // the first finite start met
    double top_span = 0.0;  // summed span of the top-level intervals

private:
    // Per path node: its value of `sums` less its children's, never below 0.
    std::vector<double> own_part(const std::vector<double> &sums) const;
    uint32_t path_of(int32_t parent, uint32_t func);

    std::unordered_map<uint64_t, uint32_t> children_;
    std::vector<uint32_t> stack_;  // path node at each depth
    // The last call met at each depth: calls in a loop repeat it, and then
    // need no look-up.
    struct Last {
        int32_t parent = -2;
        uint32_t func = 0;
        uint32_t path = 0;
    };
    std::vector<Last> last_;
    struct Shorter {
        bool operator()(const Longest &a, const Longest &b) const {
            return a.span != b.span ? a.span > b.span : a.order < b.order;
        }
    };
    std::priority_queue<Longest, std::vector<Longest>, Shorter> best_;
    size_t longest_n_;
    uint32_t timeline_depth_;
    size_t timeline_cap_;
    const std::vector<uint8_t> *waits_ = nullptr;
    std::vector<std::string> time_alone_;
    bool have_start_ = false;
};

}  // namespace varbo::rec
