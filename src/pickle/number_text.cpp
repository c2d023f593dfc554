/*
 * Appends numbers to a caller's string through std::to_chars, which ignores the locale. A double
 * is taken apart into its digits and decimal exponent and then laid out again in Python's style,
 * while integers are copied as they come from a stack buffer that has room for the 20 characters a
 * 64-bit value can need.
 */
#include "pickle/number_text.h"

#include <charconv>
#include <cmath>

namespace varbo {

void append_double(std::string &out, double x) {
    if (std::isnan(x)) {
        out += "nan";
        return;
    }
    if (std::isinf(x)) {
        out += x < 0 ? "-inf" : "inf";
        return;
    }
    // The shortest scientific form gives the same digits as Python's repr
    // (shortest round trip, nearest, ties to even); only the layout differs.
    char sci[40];
    const auto res = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
    const char *p = sci;
    const char *end = res.ptr;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    // A shortest round-trip double has at most 17 significant digits.
    char digits[20];
    int n = 0;
    digits[n++] = *p++;
    if (*p == '.') {
        ++p;
        while (*p != 'e') digits[n++] = *p++;
    }
    ++p;  // 'e'
    const bool neg_exp = *p == '-';
    ++p;
    int exp = 0;
    for (; p < end; ++p) exp = exp * 10 + (*p - '0');
    if (neg_exp) exp = -exp;

    if (exp >= -4 && exp <= 15) {
        // 0.00015 arrives as 1.5e-04: digits "15" and exp -4 give "0.", three zeros, then "15".
        if (exp < 0) {
            out += "0.";
            out.append(static_cast<size_t>(-exp - 1), '0');
            out.append(digits, static_cast<size_t>(n));
        } else if (n > exp + 1) {
            // 123.45 has digits "12345" and exp 2, so the point goes after the third digit.
            out.append(digits, static_cast<size_t>(exp + 1));
            out += '.';
            out.append(digits + exp + 1, static_cast<size_t>(n - exp - 1));
        } else {
            out.append(digits, static_cast<size_t>(n));
            // 1500 has digits "15" and exp 3, so two zeros are added before ".0". Zero has digit
            // "0" and exp 0 and gives "0.0", after any sign already written.
            out.append(static_cast<size_t>(exp + 1 - n), '0');
            out += ".0";
        }
        return;
    }
    out += digits[0];
    if (n > 1) {
        out += '.';
        out.append(digits + 1, static_cast<size_t>(n - 1));
    }
    out += 'e';
    out += neg_exp ? '-' : '+';
    const int mag = neg_exp ? -exp : exp;
    // Python pads the exponent to two digits: "1e-07", but "1e+100".
    if (mag < 10) out += '0';
    append_int(out, mag);
}

void append_int(std::string &out, int64_t v) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<size_t>(res.ptr - buf));
}

void append_uint(std::string &out, uint64_t v) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<size_t>(res.ptr - buf));
}

}  // namespace varbo
