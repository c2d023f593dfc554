/*
 * Picks the smallest total worth keeping across several trees, then rewrites one tree's columns
 * with the smaller paths summed under their callers. The floor and the number of ties from the
 * first step bound what the second keeps. The second is one pre-order walk with a stack of the
 * kept callers still open; a caller's folded callees gather in a spill, written out when the walk
 * leaves that caller.
 */
#include "paths/page_paths.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace varbo::rec {

bool largest_floor(const std::vector<std::vector<double>> &totals,
                   const std::vector<double> &scales, size_t keep, double &floor,
                   int64_t &tied) {
    floor = 0.0;
    tied = 0;
    std::vector<double> all;
    size_t count = 0;
    for (const auto &t : totals) count += t.size();
    all.reserve(count);
    for (size_t k = 0; k < totals.size(); ++k) {
        double s = scales[k];
        for (double t : totals[k]) {
            double v = t * s;
            if (std::isnan(v)) return false;
            all.push_back(v);
        }
    }
    if (keep == 0 || all.size() < keep) return true;
    auto nth = all.begin() + static_cast<std::ptrdiff_t>(keep - 1);
    std::nth_element(all.begin(), nth, all.end(), std::greater<double>());
    floor = *nth;
    int64_t above = 0;
    for (auto it = all.begin(); it != nth; ++it) above += *it > floor;
    // Everything before nth is at least the floor, so what is not above it ties. For 9, 7, 7, 7, 3
    // and a keep of 3, the floor is 7, one value is above, and tied is 2.
    tied = static_cast<int64_t>(keep) - above;
    return true;
}

namespace {

struct Spill {
    bool open = false;
    uint64_t calls = 0;
    double total = 0.0, cpu = 0.0;
};

}  // namespace

void fold_small_paths(const std::vector<int64_t> &parent, const std::vector<int64_t> &func,
                      const std::vector<uint64_t> &calls, const std::vector<double> &total,
                      const std::vector<double> &self_time, const std::vector<double> &cpu,
                      double scale, double floor, int64_t &ties, int64_t other,
                      FoldedPaths &out) {
    const size_t n = parent.size();
    const bool timed = !cpu.empty();
    out = FoldedPaths{};
    out.kept.assign(n, -1);
    // Spills by new parent index + 1 (0 for the top level).
    std::vector<Spill> rest(1);
    std::vector<int64_t> stack;  // kept old indices: the current path

    auto close = [&](int64_t old) {
        int64_t now = out.kept[static_cast<size_t>(old)];
        Spill &spill = rest[static_cast<size_t>(now + 1)];
        if (spill.open) {
            Spill s = spill;
            spill = Spill{};
            // The callees below a folded path are never visited, so its whole total counts as its
            // own time.
            out.add(now, other, s.calls, s.total, s.total, s.cpu);
        }
    };
    int64_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        int64_t p = parent[i];
        if (p >= 0 && (static_cast<size_t>(p) >= n || out.kept[static_cast<size_t>(p)] < 0))
            continue;  // below a folded path
        // Callers the walk has left are closed before this path is added, so that their folded row
        // still falls inside their block. A top-level path, with parent -1, closes them all.
        while (!stack.empty() && stack.back() != p) {
            int64_t old = stack.back();
            stack.pop_back();
            close(old);
        }
        double spent = total[i] * scale;
        bool keep = spent > floor || (spent == floor && ties > 0);
        if (spent == floor && keep) --ties;
        int64_t up = p >= 0 ? out.kept[static_cast<size_t>(p)] : -1;
        double c = timed ? cpu[i] : 0.0;
        if (keep) {
            out.kept[i] = static_cast<int64_t>(out.parent.size());
            ++kept;
            out.add(up, func[i], calls[i], total[i], self_time[i], c);
            // The new path's spill is at its index + 1. Rows of folded paths take indices too, so
            // the size follows the output, not the number kept.
            if (rest.size() < out.parent.size() + 1) rest.resize(out.parent.size() + 1);
            stack.push_back(static_cast<int64_t>(i));
        } else {
            Spill &spill = rest[static_cast<size_t>(up + 1)];
            spill.open = true;
            spill.calls += calls[i];
            spill.total += total[i];
            spill.cpu += c;
        }
    }
    while (!stack.empty()) {
        int64_t old = stack.back();
        stack.pop_back();
        close(old);
    }
    if (rest[0].open) out.add(-1, other, rest[0].calls, rest[0].total, rest[0].total, rest[0].cpu);
    // Counts the paths below folded ones as well, but not the summed rows added.
    out.dropped = static_cast<int64_t>(n) - kept;
    // add() pushed a zero per row; an empty column tells that there are no CPU times.
    if (!timed) out.cpu.clear();
}

}  // namespace varbo::rec
