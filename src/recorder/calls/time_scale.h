// Clock ticks (nanoseconds of the monotonic clock) as values in the unit the
// trace is written in.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace varbo::rec {

inline int64_t clock_ticks() noexcept {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class TimeScale {
public:
    TimeScale() = default;
    // "s", "ms", "us" or "ns"; anything else is seconds.
    explicit TimeScale(const std::string &unit)
        : per_unit_(unit == "ns" ? 1.0 : unit == "us" ? 1e3 : unit == "ms" ? 1e6 : 1e9) {}

    double value(int64_t ticks) const noexcept {
        // Division, as time.perf_counter() makes seconds of the same clock.
        return per_unit_ == 1.0 ? static_cast<double>(ticks) : static_cast<double>(ticks) / per_unit_;
    }
    double ticks_per_unit() const noexcept { return per_unit_; }
    // Decimal places of a tick in the unit.
    int decimals() const noexcept { return per_unit_ == 1e9 ? 9 : per_unit_ == 1e6 ? 6 : per_unit_ == 1e3 ? 3 : 0; }

private:
    double per_unit_ = 1e9;
};

}  // namespace varbo::rec
