#include "clock/clock.h"

#include <time.h>

namespace varbo {

namespace {

// Nanoseconds since the epoch from the real-time (settable, non-monotonic) clock;
// dividing them gives the same truncated units as 100-ns ticks would.
int64_t now_ns() noexcept {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

uint64_t time_s() noexcept { return static_cast<uint64_t>(now_ns() / 1000000000); }
uint64_t time_ms() noexcept { return static_cast<uint64_t>(now_ns() / 1000000); }
uint64_t time_us() noexcept { return static_cast<uint64_t>(now_ns() / 1000); }

}  // namespace varbo
