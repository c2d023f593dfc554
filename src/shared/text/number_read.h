// Number fields of the texts, read like the standard stoi/stoll/stod: leading
// white space skipped, the longest numeric prefix read, the rest ignored.
// No number: std::invalid_argument ("invalid stoi argument", ...); a number
// beyond the type: std::out_of_range ("stoi argument out of range", ...).
#pragma once

#include <cstdint>
#include <string_view>

namespace varbo {

int32_t read_stoi(std::string_view text);
int64_t read_stoll(std::string_view text);
// Decimal forms and the words inf, infinity and nan in any case. Overflow, and
// a non-zero value that rounds to zero, are out of range; subnormals read back.
double read_stod(std::string_view text);

}  // namespace varbo
