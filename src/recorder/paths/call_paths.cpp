/*
 * Builds a tree of call paths from a stream of intervals, adding each one's count and time to the
 * node for its chain of names. A stack of current nodes by depth supplies the parent, so a
 * caller's interval has to arrive before those of its callees. Nodes are numbered as first met;
 * finish() then renumbers them into pre-order and drops the look-up state that used the old
 * numbers.
 */
#include "paths/call_paths.h"

#include <algorithm>
#include <cmath>

namespace varbo::rec {

uint32_t CallPaths::path_of(int32_t up, uint32_t f) {
    // Parent in the high half, function in the low; adding 1 turns the top level's -1 into 0, so
    // parent 2 with function 5 gives (3 << 32) | 5.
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

void CallPaths::time_alone(const std::vector<std::string> &extras) {
    time_alone_.clear();
    for (const std::string &e : extras)
        if (!e.empty()) time_alone_.push_back(e);
}

void CallPaths::interval(const Interval &iv) {
    uint32_t depth = iv.depth ? iv.depth : 1;
    if (stack_.size() < depth) {
        stack_.resize(depth);
        last_.resize(depth);
    }
    int32_t up = depth > 1 ? static_cast<int32_t>(stack_[depth - 2]) : -1;
    Last &last = last_[depth - 1];
    uint32_t path;
    if (last.parent == up && last.func == iv.name) {
        path = last.path;
    } else {
        path = path_of(up, iv.name);
        last = Last{up, iv.name, path};
    }
    stack_[depth - 1] = path;
    if (iv.extra.empty() || std::find(time_alone_.begin(), time_alone_.end(), iv.extra) == time_alone_.end())
        ++calls[path];
    double span = iv.end - iv.start;
    bool finite = std::isfinite(span);
    if (finite) total[path] += span;
    if (finite && !have_start_) {
        earliest = iv.start;
        have_start_ = true;
    }
    if (depth == 1 && finite) top_span += span;
    const bool wait = waits_ && iv.name < waits_->size() && (*waits_)[iv.name];
    if ((depth <= timeline_depth_ || wait) && finite && timeline.size() < timeline_cap_)
        timeline.push_back(Moment{depth, path, iv.start, iv.end});
    // Positive infinity and NaN (unequal to itself) stay out, since a NaN would break the heap's
    // ordering.
    if (longest_n_ && span < INFINITY && span == span) {
        Longest entry{span, intervals, depth, iv.name};
        if (best_.size() < longest_n_) {
            best_.push(entry);
        } else if (span > best_.top().span) {  // an equal span met later ranks below
            // The top is the shortest entry kept and, among equal spans, the latest met, so it is
            // the one to give way.
            best_.pop();
            best_.push(entry);
        }
    }
    ++intervals;
}

void CallPaths::finish() {
    const size_t n = parent.size();
    // Children lists in creation order, as offsets into one array.
    std::vector<uint32_t> first(n + 1, 0), kids(n);
    for (size_t i = 0; i < n; ++i)
        if (parent[i] >= 0) ++first[static_cast<size_t>(parent[i]) + 1];
    // Running sums turn child counts into start offsets: parents -1, 0, 0, 1 give first = 0, 2, 3,
    // 3, 3, so node 0 owns kids[0..1] and node 1 owns kids[2].
    for (size_t i = 0; i < n; ++i) first[i + 1] += first[i];
    std::vector<uint32_t> fill(first.begin(), first.end() - 1);
    std::vector<uint32_t> roots;
    for (size_t i = 0; i < n; ++i) {
        if (parent[i] >= 0)
            kids[fill[static_cast<size_t>(parent[i])]++] = static_cast<uint32_t>(i);
        else
            roots.push_back(static_cast<uint32_t>(i));
    }
    std::vector<uint32_t> order, walk(roots.rbegin(), roots.rend());
    order.reserve(n);
    while (!walk.empty()) {
        uint32_t at = walk.back();
        walk.pop_back();
        order.push_back(at);
        // Children are pushed last to first so that the first met is popped next; in that example
        // the order becomes 0, 1, 3, 2.
        for (uint32_t k = first[at + 1]; k-- > first[at];) walk.push_back(kids[k]);
    }
    std::vector<uint32_t> renumber(n);
    for (size_t i = 0; i < n; ++i) renumber[order[i]] = static_cast<uint32_t>(i);
    std::vector<int32_t> p2(n);
    std::vector<uint32_t> f2(n);
    std::vector<uint64_t> c2(n);
    std::vector<double> t2(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t old = order[i];
        p2[i] = parent[old] >= 0 ? static_cast<int32_t>(renumber[static_cast<size_t>(parent[old])]) : -1;
        f2[i] = func[old];
        c2[i] = calls[old];
        t2[i] = total[old];
    }
    parent.swap(p2);
    func.swap(f2);
    calls.swap(c2);
    total.swap(t2);
    for (Moment &m : timeline) m.path = renumber[m.path];
    children_.clear();
    stack_.clear();
    last_.clear();
}

std::vector<double> CallPaths::own_part(const std::vector<double> &sums) const {
    std::vector<double> self(sums);
    // Subtracts the untouched sums, not the partly reduced ones, so a child takes off its whole
    // subtree once: 10, 6, 2 down a chain leave 4, 4, 2.
    for (size_t i = sums.size(); i-- > 0;)
        if (parent[i] >= 0) self[static_cast<size_t>(parent[i])] -= sums[i];
    // Written as a negation so that NaN becomes 0 as well.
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
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace varbo::rec
