// ThreadLog::for_each: the records in order, ends of spilled records patched in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "log/thread_log.h"  // included at its end; here for a reader of this file alone

namespace varbo::rec {

// Visits the records from the first chunk on and gives up with false at the first chunk that will
// not load; what was visited before that stays visited.
template <class F>
bool ThreadLog::for_each(F &&visit) const {
    // A sorted copy, as the method is const: in chunk and slot order one cursor, `next`, follows
    // the walk instead of a search per record.
    std::vector<Patch> patches(patches_);
    std::sort(patches.begin(), patches.end(), [](const Patch &a, const Patch &b) {
        return a.chunk != b.chunk ? a.chunk < b.chunk : a.slot < b.slot;
    });
    ChunkBuffer buffer;
    size_t next = 0;
    for (uint32_t i = 0; i < chunks_.size(); ++i) {
        const LogRecord *records;
        const int64_t *cpu;
        if (!load(i, buffer, records, cpu)) return false;
        const uint32_t n = chunks_[i].size;
        for (uint32_t s = 0; s < n; ++s) {
            Record r = with_cpu(records[s], cpu ? cpu[s] : 0);
            if (next < patches.size() && patches[next].chunk == i && patches[next].slot == s) {
                r.end = patches[next].end;
                r.name |= patches[next].flags;
                r.cpu = patches[next].cpu;
                ++next;
            }
            visit(r);
        }
    }
    return true;
}

// Skips whole chunks only, so visiting starts at the first slot of the chunk that holds `first`:
// with chunks of 100 and `first` 150, the first index visited is 100.
template <class F>
bool ThreadLog::for_each_from(uint64_t first, F &&visit) const {
    ChunkBuffer buffer;
    uint64_t index = 0;
    bool whole = true;
    for (uint32_t i = 0; i < chunks_.size(); ++i) {
        const uint32_t n = chunks_[i].size;
        if (index + n <= first) {
            index += n;
            continue;
        }
        const LogRecord *records;
        const int64_t *cpu;
        if (!load(i, buffer, records, cpu)) {
            // An unreadable chunk is stepped over, but its size still counts, so later records
            // keep their indexes.
            whole = false;
            index += n;
            continue;
        }
        for (uint32_t s = 0; s < n; ++s) {
            Record r = with_cpu(records[s], cpu ? cpu[s] : 0);
            for (const Patch &p : patches_)
                if (p.chunk == i && p.slot == s) {
                    r.end = p.end;
                    r.name |= p.flags;
                    r.cpu = p.cpu;
                }
            visit(index + s, r);
        }
        index += n;
    }
    return whole;
}

}  // namespace varbo::rec
