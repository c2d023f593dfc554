// How a records block packs its records (the README's "Record files"): each
// record against the one before it in the block, so that a call costs a few
// bytes. Per record, four varints:
//   (zigzag(depth before + 1 - depth) << 2) | flags   (0: a child of the one before)
//   name id
//   zigzag(start - base)   base: the end of the record before when this one
//                          is not its child and that end was known, else its start
//   end unknown (still open): 0, else zigzag(end - start) + 1
// A file that counts CPU time (version 3) adds a fifth:
//   end known: zigzag(end - start - CPU time used)   (0 for a call that ran all along)
//   else: zigzag(CPU clock at the start - the last such reading in the block)
// The first record of a block is packed against {depth 0, start 0, end 0}.
#pragma once

#include <cstdint>
#include <vector>

#include "calls/record.h"
#include "stream/varint.h"

namespace varbo::rec {

class RecordPacking {
public:
    explicit RecordPacking(bool cpu = false) : cpu_(cpu) {}

    void put(std::vector<char> &out, const Record &r) {
        const uint32_t flags = r.name >> 30;
        put_varint(out, zigzag(int64_t(depth_) + 1 - int64_t(r.depth)) << 2 | flags);
        put_varint(out, r.name & kNameMask);
        put_varint(out, zigzag(r.start - base(r.depth)));
        put_varint(out, r.end == 0 ? 0 : zigzag(r.end - r.start) + 1);
        if (cpu_) {
            if (r.end != 0) {
                put_varint(out, zigzag(r.end - r.start - r.cpu));
            } else {
                put_varint(out, zigzag(r.cpu - cpu_clock_));
                cpu_clock_ = r.cpu;
            }
        }
        next(r);
    }

    // False when the bytes end inside the record or it is malformed.
    bool get(const unsigned char *&at, const unsigned char *end, Record &r) {
        uint64_t head, name, start, span;
        if (!get_varint(at, end, head) || !get_varint(at, end, name) || !get_varint(at, end, start) ||
            !get_varint(at, end, span) || name > kNameMask)
            return false;
        const int64_t depth = int64_t(depth_) + 1 - unzigzag(head >> 2);
        if (depth < 1 || depth > int64_t(UINT32_MAX)) return false;
        r.depth = static_cast<uint32_t>(depth);
        r.name = static_cast<uint32_t>(name) | static_cast<uint32_t>(head & 3) << 30;
        // Wrapping, not overflowing, on a damaged file.
        r.start = static_cast<int64_t>(static_cast<uint64_t>(base(r.depth)) + static_cast<uint64_t>(unzigzag(start)));
        r.end = span == 0 ? 0
                          : static_cast<int64_t>(static_cast<uint64_t>(r.start) +
                                                 static_cast<uint64_t>(unzigzag(span - 1)));
        r.cpu = 0;
        if (cpu_) {
            uint64_t cpu;
            if (!get_varint(at, end, cpu)) return false;
            if (r.end != 0) {
                r.cpu = static_cast<int64_t>(static_cast<uint64_t>(r.end) - static_cast<uint64_t>(r.start) -
                                             static_cast<uint64_t>(unzigzag(cpu)));
            } else {
                r.cpu = static_cast<int64_t>(static_cast<uint64_t>(cpu_clock_) + static_cast<uint64_t>(unzigzag(cpu)));
                cpu_clock_ = r.cpu;
            }
        }
        next(r);
        return true;
    }

private:
    int64_t base(uint32_t depth) const noexcept { return depth <= depth_ && end_ != 0 ? end_ : start_; }
    void next(const Record &r) noexcept {
        depth_ = r.depth;
        start_ = r.start;
        end_ = r.end;
    }

    bool cpu_;
    uint32_t depth_ = 0;
    int64_t start_ = 0;
    int64_t end_ = 0;
    int64_t cpu_clock_ = 0;
};

}  // namespace varbo::rec
