// Wall-clock readings since the Unix epoch, truncated to whole units.
#pragma once

#include <cstdint>

namespace varbo {

uint64_t time_s() noexcept;
uint64_t time_ms() noexcept;
uint64_t time_us() noexcept;

}  // namespace varbo
