// The unit of the call log: one interval, written when the call starts and
// completed when it ends.
#pragma once

#include <cstdint>

namespace varbo::rec {

struct Record {
    uint32_t name;   // name id in the recorder's table, flag bits on top
    uint32_t depth;  // 1 for a top-level call
    int64_t start;   // clock ticks (nanoseconds)
    int64_t end;
    // When the log counts CPU time: the thread's CPU clock (nanoseconds) at
    // the start while the call is open, the CPU time it used once it ended.
    int64_t cpu;
};
static_assert(sizeof(Record) == 32, "the log's records are 32 bytes");

// Closed when recording stopped, not by the program.
inline constexpr uint32_t kUnfinished = 1u << 31;
// Opened before this process existed (inherited from a forking parent).
inline constexpr uint32_t kInherited = 1u << 30;
inline constexpr uint32_t kFlagMask = kUnfinished | kInherited;
inline constexpr uint32_t kNameMask = ~kFlagMask;

}  // namespace varbo::rec
