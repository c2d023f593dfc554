// printf-style formatting into a new string.
#pragma once

#include <string>

namespace varbo {

// Throws std::runtime_error("Error during formatting.") when the formatter fails.
std::string format_text(const char *pattern, ...) __attribute__((format(printf, 1, 2)));
// Same, appending to `out` instead of returning a new string.
void append_format(std::string &out, const char *pattern, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace varbo
