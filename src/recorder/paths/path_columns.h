// Call paths as columns, one entry per path in pre-order: what the page's
// and the import folds make of a tree's paths, appended a path at a time.
#pragma once

#include <cstdint>
#include <vector>

namespace varbo::rec {

struct PathColumns {
    std::vector<int64_t> parent, func;  // parent -1 at the top level
    std::vector<uint64_t> calls;
    std::vector<double> total, self_time, cpu;

    void add(int64_t up, int64_t f, uint64_t c, double t, double s, double u) {
        parent.push_back(up);
        func.push_back(f);
        calls.push_back(c);
        total.push_back(t);
        self_time.push_back(s);
        cpu.push_back(u);
    }
};

}  // namespace varbo::rec
