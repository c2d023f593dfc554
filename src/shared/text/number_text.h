// Numbers written the way Python's str() writes them.
#pragma once

#include <cstdint>

namespace varbo {

// Room enough for any number these functions write.
inline constexpr int max_number_chars = 32;

// Writes repr(float(x)) at `out` and returns the end: shortest round-trip
// digits, fixed notation for decimal exponents -4..15 and scientific
// otherwise ("1e-07", "1.5e+16"), "-0.0", "inf", "-inf", "nan".
char *write_double(char *out, double x) noexcept;

// Decimal digits, "-" in front of a negative value.
char *write_int(char *out, int64_t v) noexcept;
char *write_uint(char *out, uint64_t v) noexcept;

}  // namespace varbo
