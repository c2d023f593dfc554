// Per-function sums over one thread's call paths, counted the way cProfile
// counts them: a recursive function's time once (a path adds its total to
// its function's cumulative time only when no path above it is the same
// function), and likewise a caller -> callee pair's time once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varbo::rec {

struct PathProfile {
    // The functions met, as name ids in the order their first path comes in
    // the pre-order; every index below is into this list.
    std::vector<uint32_t> functions;
    std::vector<uint32_t> path_function;  // per path
    std::vector<uint64_t> calls;          // per function
    std::vector<double> self_time;        // per function
    std::vector<double> cumulative;       // per function
    struct Edge {
        uint32_t caller;
        uint32_t callee;
        uint64_t calls;
        double time;
    };
    std::vector<Edge> edges;  // in the order first met
};

// Paths in pre-order (a parent before its children), as CallPaths gives them.
PathProfile profile_paths(const std::vector<int32_t> &parent, const std::vector<uint32_t> &func,
                          const std::vector<uint64_t> &calls, const std::vector<double> &total,
                          const std::vector<double> &self_time);

}  // namespace varbo::rec
