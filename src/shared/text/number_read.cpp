/*
 * Reads a number from the front of a text and ignores what follows it. The two integer readers
 * share one routine that takes the bounds and the error messages as parameters. The floating
 * reader handles white space, the sign and the special words itself, finds where the decimal form
 * ends and leaves the conversion to std::from_chars. No result depends on the locale.
 */
#include "text/number_read.h"

#include <charconv>
#include <limits>
#include <stdexcept>

namespace varbo {

namespace {

bool is_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// True when `text` starts with `word` (lower case), ignoring case.
bool starts_with_word(std::string_view text, std::string_view word) noexcept {
    if (text.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (lower(text[i]) != word[i]) return false;
    return true;
}

// Reads a signed decimal integer that must fit in [lo, hi].
int64_t read_integer(std::string_view text, int64_t lo, int64_t hi, const char *invalid,
                     const char *range) {
    size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    // One sign at most is consumed, so "+-5" reaches the digit test at "-" and is rejected.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || !is_digit(text[i])) throw std::invalid_argument(invalid);
    // Accumulate the magnitude; anything past the limit stays out of range
    // however many digits follow.
    const uint64_t limit = negative ? static_cast<uint64_t>(-(lo + 1)) + 1 : static_cast<uint64_t>(hi);
    uint64_t mag = 0;
    bool over = false;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        if (over) continue;
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tests whether mag * 10 + digit would pass the limit without forming a product that could
        // wrap. With limit 2147483647 and mag 214748364, digit 7 gives the bound 214748364 and
        // fits, while digit 8 gives 214748363 and is over.
        if (mag > (limit - digit) / 10) over = true;
        else mag = mag * 10 + digit;
    }
    if (over) throw std::out_of_range(range);
    // Negating while still unsigned covers the lowest int64_t, whose magnitude is one more than
    // the largest positive value and so has no signed form to negate.
    return negative ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
}

}  // namespace

int32_t read_stoi(std::string_view text) {
    return static_cast<int32_t>(read_integer(text, std::numeric_limits<int32_t>::min(),
                                             std::numeric_limits<int32_t>::max(),
                                             "invalid stoi argument", "stoi argument out of range"));
}

int64_t read_stoll(std::string_view text) {
    return read_integer(text, std::numeric_limits<int64_t>::min(),
                        std::numeric_limits<int64_t>::max(), "invalid stoll argument",
                        "stoll argument out of range");
}

double read_stod(std::string_view text) {
    static constexpr const char *invalid = "invalid stod argument";
    static constexpr const char *range = "stod argument out of range";
    size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::string_view rest = text.substr(i);
    // A prefix test is enough for "infinity" as well, since whatever follows "inf" is ignored.
    if (starts_with_word(rest, "inf")) {
        const double inf = std::numeric_limits<double>::infinity();
        return negative ? -inf : inf;
    }
    if (starts_with_word(rest, "nan")) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return negative ? -nan : nan;
    }
    // Find the extent of the decimal form: digits, an optional fraction, and
    // an exponent only when digits follow its sign.
    size_t j = 0;
    // Counts the digits on both sides of the point, so "5." and ".5" are numbers but "." alone is
    // not.
    size_t mantissa_digits = 0;
    bool nonzero = false;
    while (j < rest.size() && is_digit(rest[j])) {
        nonzero |= rest[j] != '0';
        ++j, ++mantissa_digits;
    }
    if (j < rest.size() && rest[j] == '.') {
        ++j;
        while (j < rest.size() && is_digit(rest[j])) {
            nonzero |= rest[j] != '0';
            ++j, ++mantissa_digits;
        }
    }
    if (mantissa_digits == 0) throw std::invalid_argument(invalid);
    if (j < rest.size() && (rest[j] == 'e' || rest[j] == 'E')) {
        // A second index looks ahead, so "2e+" leaves j in front of the "e" and reads as 2.
        size_t k = j + 1;
        if (k < rest.size() && (rest[k] == '+' || rest[k] == '-')) ++k;
        if (k < rest.size() && is_digit(rest[k])) {
            while (k < rest.size() && is_digit(rest[k])) ++k;
            j = k;
        }
    }
    double value = 0.0;
    const auto res = std::from_chars(rest.data(), rest.data() + j, value);
    if (res.ec == std::errc::result_out_of_range) throw std::out_of_range(range);
    if (res.ec != std::errc() || res.ptr != rest.data() + j) throw std::invalid_argument(invalid);
    // A zero result is accepted only when every mantissa digit was zero, as in "0e5"; otherwise
    // the value was too small and was rounded away.
    if (value == 0.0 && nonzero) throw std::out_of_range(range);
    return negative ? -value : value;
}

}  // namespace varbo
