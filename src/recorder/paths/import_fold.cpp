#include "paths/import_fold.h"

#include <cstddef>
#include <utility>

namespace varbo::rec {

bool fold_import_paths(const std::vector<int64_t> &parent, const std::vector<int64_t> &func,
                       const std::vector<uint64_t> &calls, const std::vector<double> &total,
                       const std::vector<double> &self_time, const std::vector<double> &cpu,
                       const std::vector<bool> &machinery, int64_t folded, FoldedImports &out) {
    const size_t n = parent.size();
    const bool timed = !cpu.empty();
    out = FoldedImports{};
    std::vector<int64_t> where(n, -1);  // old path -> new path; -1 when folded away
    // new caller + 1 (0 at the top level) -> its folded path, -1 while it has none
    std::vector<int64_t> imports_of(1, -1);
    auto add = [&](int64_t up, int64_t f, uint64_t c, double t, double s, double u) {
        out.parent.push_back(up);
        out.func.push_back(f);
        out.calls.push_back(c);
        out.total.push_back(t);
        out.self_time.push_back(s);
        out.cpu.push_back(u);
        imports_of.push_back(-1);
    };
    for (size_t i = 0; i < n; ++i) {
        int64_t p = parent[i], f = func[i];
        if (f < 0 || static_cast<size_t>(f) >= machinery.size()) return false;
        if (p >= static_cast<int64_t>(i)) return false;
        int64_t up = p >= 0 ? where[static_cast<size_t>(p)] : -1;
        if (p >= 0 && up < 0) continue;  // inside a folded import
        double u = timed ? cpu[i] : 0.0;
        if (!machinery[static_cast<size_t>(f)]) {
            where[i] = static_cast<int64_t>(out.parent.size());
            add(up, f, calls[i], total[i], self_time[i], u);
            continue;
        }
        // A leaf made at the first import of its caller: the pre-order holds.
        int64_t &k = imports_of[static_cast<size_t>(up + 1)];
        if (k < 0) {
            k = static_cast<int64_t>(out.parent.size());
            add(up, folded, 0, 0.0, 0.0, 0.0);  // may move imports_of: k is not used again
        }
        size_t at = static_cast<size_t>(imports_of[static_cast<size_t>(up + 1)]);
        out.calls[at] += calls[i];
        out.total[at] += total[i];
        out.self_time[at] += total[i];
        if (timed) out.cpu[at] += cpu[i];
    }
    // Function numbers in the order first used: a profile lists every name it is given.
    std::vector<int64_t> number(machinery.size() + 1, -1);
    for (int64_t &f : out.func) {
        if (f < 0 || static_cast<size_t>(f) >= number.size()) return false;
        int64_t &mine = number[static_cast<size_t>(f)];
        if (mine < 0) {
            mine = static_cast<int64_t>(out.used.size());
            out.used.push_back(f);
        }
        f = mine;
    }
    if (!timed) out.cpu.clear();
    return true;
}

bool sum_folded_imports(const std::vector<int64_t> &parent, const std::vector<int64_t> &func,
                        const std::vector<uint64_t> &calls, const std::vector<double> &total,
                        const std::vector<double> &self_time, const std::vector<double> &cpu,
                        const std::vector<bool> &machinery, FoldedImportSums &out) {
    out = FoldedImportSums{};
    FoldedImports folded;
    if (!fold_import_paths(parent, func, calls, total, self_time, cpu, machinery,
                           static_cast<int64_t>(machinery.size()), folded))
        return false;
    const size_t functions = folded.used.size();
    if (!sum_paths(folded.parent, folded.func, folded.calls, folded.total, folded.self_time,
                   functions, out.wall))
        return false;
    if (!folded.cpu.empty()) {
        // Each path's CPU time less its callees', never below 0.
        std::vector<double> own(folded.cpu);
        for (size_t i = 0; i < own.size(); ++i) {
            int64_t p = folded.parent[i];
            if (p >= 0) own[static_cast<size_t>(p)] -= folded.cpu[i];
        }
        for (double &t : own)
            if (!(t > 0)) t = 0.0;
        PathSums timed;
        if (!sum_paths(folded.parent, folded.func, folded.calls, folded.cpu, own, functions,
                       timed))
            return false;
        out.cpu_self = std::move(timed.self_time);
        out.cpu_cumulative = std::move(timed.cumulative);
    }
    out.used = std::move(folded.used);
    return true;
}

}  // namespace varbo::rec
