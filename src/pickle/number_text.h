// Numbers written the way Python's str() writes them.
#pragma once

#include <cstdint>
#include <string>

namespace varbo {

// Appends repr(float(x)): shortest round-trip digits, fixed notation for
// decimal exponents -4..15 and scientific otherwise ("1e-07", "1.5e+16"),
// "-0.0", "inf", "-inf", "nan".
void append_double(std::string &out, double x);

// Appends decimal digits, "-" in front of a negative value.
void append_int(std::string &out, int64_t v);
void append_uint(std::string &out, uint64_t v);

}  // namespace varbo
