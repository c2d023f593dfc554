/*
 * Folds a pre-order stream of intervals into a tree of call paths, held as parallel arrays indexed
 * by path id. interval() finds the parent through stack_, where slot depth - 1 holds the latest
 * path at that depth, so callers must keep the stream's order. self_time() and longest() read the
 * gathered state without changing it.
 */
#include "recorder/call_paths.h"

#include <algorithm>
#include <cmath>

namespace varbo::rec {

uint32_t CallPaths::path_of(int32_t up, uint32_t f) {
    // Adding 1 maps the top level's -1 to 0: with f 7, up -1 gives key 7 and up 0 gives 2^32 + 7.
    uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(up + 1)) << 32) | f;
    auto found = children_.find(key);
    if (found != children_.end()) return found->second;
    uint32_t id = static_cast<uint32_t>(parent.size());
    parent.push_back(up);
    func.push_back(f);
    calls.push_back(0);
    total.push_back(0.0);
    children_.emplace(key, id);
    return id;
}

void CallPaths::interval(const Interval &iv) {
    uint32_t depth = iv.depth ? iv.depth : 1;
    if (stack_.size() < depth) stack_.resize(depth);
    int32_t up = depth > 1 ? static_cast<int32_t>(stack_[depth - 2]) : -1;
    uint32_t path = path_of(up, iv.name);
    stack_[depth - 1] = path;
    ++calls[path];
    double span = iv.end - iv.start;
    bool finite = std::isfinite(span);
    // A NaN or infinite span still counts as a call but adds no time.
    if (finite) total[path] += span;
    if (finite && !have_start_) {
        earliest = iv.start;
        have_start_ = true;
    }
    if (depth == 1 && finite) top_span += span;
    if (depth <= timeline_depth_ && finite && timeline.size() < timeline_cap_)
        timeline.push_back(Moment{depth, path, iv.start, iv.end});
    if (longest_n_ && span < INFINITY && span == span) {
        Longest entry{span, intervals, depth, iv.name};
        if (best_.size() < longest_n_) {
            best_.push(entry);
        } else if (span > best_.top().span) {  // an equal span met later ranks below
            best_.pop();
            best_.push(entry);
        }
    }
    ++intervals;
}

std::vector<double> CallPaths::self_time() const {
    std::vector<double> self(total);
    // Totals, not self times, are subtracted, so only direct children count: 10 with children of 4
    // and 3 leaves 3.
    for (size_t i = parent.size(); i-- > 0;)
        if (parent[i] >= 0) self[static_cast<size_t>(parent[i])] -= total[i];
    for (double &s : self)
        if (!(s > 0.0)) s = 0.0;
    return self;
}

std::vector<CallPaths::Longest> CallPaths::longest() const {
    auto copy = best_;
    std::vector<Longest> out;
    while (!copy.empty()) {
        out.push_back(copy.top());
        copy.pop();
    }
    // The heap gives up its shortest span first.
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace varbo::rec
