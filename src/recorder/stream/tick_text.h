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

    char *write(char *out, int64_t ticks, double value) noexcept {
        bool exact = decimals_ >= 0 && ticks < kMax && (ticks >= min_ || ticks == 0);
        if (!exact) return write_double(out, value);
        switch (decimals_) {  // constant divisors: multiplications, not divisions
        case 9: return fixed<1000000000, 9>(out, ticks);
        case 6: return fixed<1000000, 6>(out, ticks);
        case 3: return fixed<1000, 3>(out, ticks);
        default: return whole_ticks(out, ticks);
        }
    }

private:
    // Nanoseconds in nanoseconds: a whole number, written as "N.0".
    static char *whole_ticks(char *out, int64_t ticks) noexcept {
        out = write_int(out, ticks);
        std::memcpy(out, ".0", 2);
        return out + 2;
    }

    template <int64_t Pow, int Decimals>
    char *fixed(char *out, int64_t ticks) noexcept {
        // Neighbouring values mostly share their whole part: its digits are kept.
        int64_t whole = ticks / Pow;
        if (whole != whole_) {
            whole_ = whole;
            whole_len_ = static_cast<size_t>(write_int(whole_text_, whole) - whole_text_);
            whole_text_[whole_len_++] = '.';
        }
        std::memcpy(out, whole_text_, sizeof whole_text_);
        out += whole_len_;
        int64_t frac = ticks % Pow;
        if (frac == 0) {
            *out++ = '0';
            return out;
        }
        // Digits straight into place (a copy through a buffer would stall on
        // reading back the small stores), in groups that do not wait on one
        // another; then the trailing zeros go.
        const uint32_t f = static_cast<uint32_t>(frac);
        if constexpr (Decimals == 9) {
            const uint32_t hi = f / 10000, lo = f % 10000, rest = hi % 10000;
            out[0] = static_cast<char>('0' + hi / 10000);
            pair(out + 1, rest / 100);
            pair(out + 3, rest % 100);
            pair(out + 5, lo / 100);
            pair(out + 7, lo % 100);
        } else if constexpr (Decimals == 6) {
            const uint32_t lo = f % 10000;
            pair(out, f / 10000);
            pair(out + 2, lo / 100);
            pair(out + 4, lo % 100);
        } else {
            static_assert(Decimals == 3, "ticks of a second, a millisecond or a microsecond");
            out[0] = static_cast<char>('0' + f / 100);
            pair(out + 1, f % 100);
        }
        int n = Decimals;
        while (out[n - 1] == '0') --n;
        return out + n;
    }

    static void pair(char *out, uint32_t two_digits) noexcept {
        static constexpr char kPairs[] =
            "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
            "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";
        std::memcpy(out, kPairs + 2 * two_digits, 2);
    }

    static constexpr int64_t kMax = 8000000000000000;  // ticks, under 2^23 s in every unit
    int decimals_ = -1;
    int64_t pow_ = 1;
    int64_t min_ = 0;
    int64_t whole_ = -1;
    char whole_text_[24] = {};  // the whole part and its '.'; copied whole, used up to whole_len_
    size_t whole_len_ = 0;
};

}  // namespace varbo::rec
