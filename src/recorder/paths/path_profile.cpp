#include "paths/path_profile.h"

#include <cstddef>
#include <unordered_map>

namespace varbo::rec {

PathProfile profile_paths(const std::vector<int32_t> &parent, const std::vector<uint32_t> &func,
                          const std::vector<uint64_t> &calls, const std::vector<double> &total,
                          const std::vector<double> &self_time) {
    PathProfile p;
    const size_t n = parent.size();
    std::unordered_map<uint32_t, uint32_t> local;
    p.path_function.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        auto found = local.emplace(func[i], static_cast<uint32_t>(p.functions.size()));
        if (found.second) p.functions.push_back(func[i]);
        p.path_function.push_back(found.first->second);
    }
    const size_t m = p.functions.size();
    p.calls.assign(m, 0);
    p.self_time.assign(m, 0.0);
    p.cumulative.assign(m, 0.0);
    std::vector<uint32_t> active(m, 0);  // per function: paths on the current stack that are it
    std::unordered_map<uint64_t, uint32_t> edge_of;  // caller * m + callee -> index in edges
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
        auto found = edge_of.emplace(static_cast<uint64_t>(caller) * m + f, static_cast<uint32_t>(p.edges.size()));
        if (found.second) {
            p.edges.push_back(PathProfile::Edge{caller, f, 0, 0.0});
            pairs.push_back(0);
        }
        const uint32_t e = found.first->second;
        p.edges[e].calls += calls[i];
        if (!pairs[e]) p.edges[e].time += total[i];
        ++pairs[e];
        keys.push_back(e);
    }
    return p;
}

}  // namespace varbo::rec
