// The unit of the call log: one interval, written when the call starts and
// completed when it ends.
#pragma once

#include <cstdint>

namespace varbo::rec {

// As the log keeps it in memory and in its spill file. A log that counts
// CPU time keeps each record's CPU value beside it, in an array of its
// chunk indexed alike, so that a run without CPU timing pays nothing for it.
struct LogRecord {
    uint32_t name;   // name id in the recorder's table, flag bits on top
    uint32_t depth;  // 1 for a top-level call
    int64_t start;   // clock ticks (nanoseconds)
    int64_t end;
};
static_assert(sizeof(LogRecord) == 24, "the log's records are 24 bytes");

// A record with its CPU value, as walks of the log and the record file
// give it.
struct Record {
    uint32_t name;
    uint32_t depth;
    int64_t start;
    int64_t end;
    // When the log counts CPU time: the thread's CPU clock (nanoseconds) at
    // the start while the call is open, the CPU time it used once it ended;
    // else 0.
    int64_t cpu;
};

inline Record with_cpu(const LogRecord &r, int64_t cpu) noexcept { return Record{r.name, r.depth, r.start, r.end, cpu}; }

// Closed when recording stopped, not by the program.
inline constexpr uint32_t kUnfinished = 1u << 31;
// Opened before this process existed (inherited from a forking parent).
inline constexpr uint32_t kInherited = 1u << 30;
inline constexpr uint32_t kFlagMask = kUnfinished | kInherited;
inline constexpr uint32_t kNameMask = ~kFlagMask;

}  // namespace varbo::rec
