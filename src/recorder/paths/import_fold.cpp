#include "paths/import_fold.h"

#include <cstddef>
#include <unordered_map>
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
        out.add(up, f, c, t, s, u);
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

namespace {

// sum_folded_imports without CPU times, in one walk that makes no folded
// path: a folded path is a leaf, so it is on no stack below it, and only its
// own function's sums and its caller's edge to it take its calls and time.
// Those are added at the end, folded path by folded path in the order they
// were made: the order sum_paths meets them in the folded paths, so every
// sum is added up in the same order, to the same bits.
bool sum_folded_walk(const std::vector<int64_t> &parent, const std::vector<int64_t> &func,
                     const std::vector<uint64_t> &calls, const std::vector<double> &total,
                     const std::vector<double> &self_time, const std::vector<bool> &machinery,
                     FoldedImportSums &out) {
    const size_t n = parent.size();
    const int64_t folded_func = static_cast<int64_t>(machinery.size());
    PathSums &sums = out.wall;
    std::vector<int64_t> number(machinery.size() + 1, -1);  // old function -> new
    auto number_of = [&](int64_t f) {
        int64_t &mine = number[static_cast<size_t>(f)];
        if (mine < 0) {
            mine = static_cast<int64_t>(out.used.size());
            out.used.push_back(f);
            sums.calls.push_back(0);
            sums.self_time.push_back(0.0);
            sums.cumulative.push_back(0.0);
        }
        return mine;
    };
    std::vector<uint8_t> kept(n, 0);
    std::vector<int64_t> active;    // per new function: kept paths on the stack that are it
    std::vector<int64_t> on_stack;  // per edge: times it is on the stack
    std::unordered_map<uint64_t, size_t> edge_of;  // caller * (functions + 1) + callee -> edge
    const uint64_t width = machinery.size() + 1;
    auto edge = [&](int64_t caller, int64_t callee) {
        const uint64_t key = static_cast<uint64_t>(out.used[static_cast<size_t>(caller)]) * width +
                             static_cast<uint64_t>(out.used[static_cast<size_t>(callee)]);
        auto found = edge_of.try_emplace(key, sums.edges.size());
        if (found.second) {
            sums.edges.push_back({caller, callee, 0, 0.0});
            on_stack.push_back(0);
        }
        return found.first->second;
    };
    struct Folded {
        int64_t edge;  // -1 at the top level
        uint64_t calls = 0;
        double total = 0.0;
    };
    std::vector<Folded> folds;                          // in the order made
    std::unordered_map<int64_t, size_t> folds_of;        // caller path (-1: the top) -> its fold
    struct Frame {
        int64_t path;
        int64_t edge;  // -1 at the top level
    };
    std::vector<Frame> stack;
    for (size_t i = 0; i < n; ++i) {
        const int64_t p = parent[i], f = func[i];
        if (f < 0 || static_cast<size_t>(f) >= machinery.size()) return false;
        if (p >= static_cast<int64_t>(i)) return false;
        if (p >= 0 && !kept[static_cast<size_t>(p)]) continue;  // inside a folded import
        const int64_t caller = p >= 0 ? number[static_cast<size_t>(func[static_cast<size_t>(p)])] : -1;
        if (machinery[static_cast<size_t>(f)]) {
            auto found = folds_of.try_emplace(p, folds.size());
            if (found.second) {
                const int64_t mine = number_of(folded_func);
                if (active.size() < out.used.size()) active.resize(out.used.size(), 0);
                folds.push_back({caller >= 0 ? static_cast<int64_t>(edge(caller, mine)) : -1});
            }
            Folded &fold = folds[found.first->second];
            fold.calls += calls[i];
            fold.total += total[i];
            continue;
        }
        kept[i] = 1;
        const int64_t mine = number_of(f);
        if (active.size() < out.used.size()) active.resize(out.used.size(), 0);
        while (!stack.empty() && stack.back().path != p) {
            const Frame top = stack.back();
            stack.pop_back();
            --active[static_cast<size_t>(number[static_cast<size_t>(func[static_cast<size_t>(top.path)])])];
            if (top.edge >= 0) --on_stack[static_cast<size_t>(top.edge)];
        }
        const size_t fi = static_cast<size_t>(mine);
        sums.calls[fi] += calls[i];
        sums.self_time[fi] += self_time[i];
        if (!active[fi]) sums.cumulative[fi] += total[i];
        ++active[fi];
        if (p < 0) {
            stack.push_back({static_cast<int64_t>(i), -1});
            continue;
        }
        const size_t e = edge(caller, mine);
        sums.edges[e].calls += calls[i];
        if (!on_stack[e]) sums.edges[e].time += total[i];
        ++on_stack[e];
        stack.push_back({static_cast<int64_t>(i), static_cast<int64_t>(e)});
    }
    if (!folds.empty()) {
        const size_t fi = static_cast<size_t>(number[static_cast<size_t>(folded_func)]);
        for (const Folded &fold : folds) {
            sums.calls[fi] += fold.calls;
            sums.self_time[fi] += fold.total;
            sums.cumulative[fi] += fold.total;
            if (fold.edge >= 0) {
                sums.edges[static_cast<size_t>(fold.edge)].calls += fold.calls;
                sums.edges[static_cast<size_t>(fold.edge)].time += fold.total;
            }
        }
    }
    return true;
}

}  // namespace

bool sum_folded_imports(const std::vector<int64_t> &parent, const std::vector<int64_t> &func,
                        const std::vector<uint64_t> &calls, const std::vector<double> &total,
                        const std::vector<double> &self_time, const std::vector<double> &cpu,
                        const std::vector<bool> &machinery, FoldedImportSums &out) {
    out = FoldedImportSums{};
    if (cpu.empty()) {
        if (parent.size() != func.size() || calls.size() != func.size() ||
            total.size() != func.size() || self_time.size() != func.size())
            return false;
        if (sum_folded_walk(parent, func, calls, total, self_time, machinery, out)) return true;
        out = FoldedImportSums{};
        return false;
    }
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
