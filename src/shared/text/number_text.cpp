/*
 * Formats numbers into the caller's buffer and returns the end, without a terminating null. A
 * double goes through std::to_chars in scientific form, and its digits and exponent are then taken
 * apart and laid out again. Integers go straight to std::to_chars.
 */
#include "text/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace varbo {

namespace {

char *copy(char *out, const char *p, int n) noexcept {
    std::memcpy(out, p, static_cast<size_t>(n));
    return out + n;
}

char *fill(char *out, char c, int n) noexcept {
    std::memset(out, c, static_cast<size_t>(n));
    return out + n;
}

}  // namespace

char *write_double(char *out, double x) noexcept {
    if (std::isnan(x)) return copy(out, "nan", 3);
    if (std::isinf(x)) return x < 0 ? copy(out, "-inf", 4) : copy(out, "inf", 3);
    // The shortest scientific form has the same digits as Python's repr
    // (shortest round trip, nearest, ties to even); only the layout differs.
    char sci[40];
    const char *end = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
    const char *p = sci;
    if (*p == '-') {
        *out++ = '-';
        ++p;
    }
    // The shortest round-trip form of a double has at most 17 significant digits, so 20 is enough.
    char digits[20];
    int n = 0;
    digits[n++] = *p++;
    if (*p == '.') {
        ++p;
        while (*p != 'e') digits[n++] = *p++;
    }
    ++p;  // 'e'
    const bool neg_exp = *p++ == '-';
    int mag = 0;
    for (; p < end; ++p) mag = mag * 10 + (*p - '0');
    const int exp = neg_exp ? -mag : mag;

    if (exp >= -4 && exp <= 15) {
        if (exp < 0) {
            // 0.00015 has digits "15" and exponent -4, so three zeros follow the point.
            out = copy(out, "0.", 2);
            out = fill(out, '0', -exp - 1);
            return copy(out, digits, n);
        }
        // 123.45 has digits "12345" and exponent 2: three go before the point and two after.
        if (n > exp + 1) {
            out = copy(out, digits, exp + 1);
            *out++ = '.';
            return copy(out, digits + exp + 1, n - exp - 1);
        }
        // 1500 has digits "15" and exponent 3, so two zeros are added before ".0".
        out = copy(out, digits, n);
        out = fill(out, '0', exp + 1 - n);
        return copy(out, ".0", 2);
    }
    *out++ = digits[0];
    if (n > 1) {
        *out++ = '.';
        out = copy(out, digits + 1, n - 1);
    }
    *out++ = 'e';
    *out++ = neg_exp ? '-' : '+';
    // Keeps at least two exponent digits, as in "1e-07".
    if (mag < 10) *out++ = '0';
    return write_int(out, mag);
}

char *write_int(char *out, int64_t v) noexcept {
    return std::to_chars(out, out + max_number_chars, v).ptr;
}

char *write_uint(char *out, uint64_t v) noexcept {
    return std::to_chars(out, out + max_number_chars, v).ptr;
}

}  // namespace varbo
