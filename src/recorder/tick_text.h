// Writes a value made from whole clock ticks (ticks / 10^k) the way
// Python's repr writes that double, without the general shortest-digits
// search: while the value is below 2^23 seconds (about 97 days of uptime)
// its exact decimal form is already the shortest one that reads back as
// the same double, since any other with as few digits lies at least
// 10^-k away and the double's spacing is finer than that.
#pragma once

#include <cstdint>
#include <cstring>

#include "text/number_text.h"

namespace varbo::rec {

class TickText {
public:
    TickText() = default;  // no fast form: every value goes through write_double
    // `decimals`: 9 for seconds, 6 for milliseconds, 3 for microseconds, 0 for nanoseconds.
    explicit TickText(int decimals) : decimals_(decimals) {
        int64_t p = 1;
        for (int i = 0; i < decimals; ++i) p *= 10;
        pow_ = p;
        // Below 1e-4 Python switches to scientific notation.
        min_ = decimals >= 4 ? pow_ / 10000 : 0;
    }

    char *write(char *out, int64_t ticks, double value) const noexcept {
        bool exact = decimals_ >= 0 && ticks < kMax && (ticks >= min_ || ticks == 0);
        if (!exact) return write_double(out, value);
        out = write_int(out, ticks / pow_);
        *out++ = '.';
        int64_t frac = ticks % pow_;
        if (frac == 0 || decimals_ == 0) {
            *out++ = '0';
            return out;
        }
        char digits[20];
        int n = decimals_;
        for (int i = n - 1; i >= 0; --i) {
            digits[i] = static_cast<char>('0' + frac % 10);
            frac /= 10;
        }
        while (digits[n - 1] == '0') --n;
        std::memcpy(out, digits, static_cast<size_t>(n));
        return out + n;
    }

private:
    static constexpr int64_t kMax = 8000000000000000;  // ticks, under 2^23 s in every unit
    int decimals_ = -1;
    int64_t pow_ = 1;
    int64_t min_ = 0;
};

}  // namespace varbo::rec
