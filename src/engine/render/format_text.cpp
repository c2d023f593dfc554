/*
 * Formats printf-style arguments by measuring the result first and then writing it straight into
 * the string's own storage, so long output is not cut.
 */
#include "render/format_text.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace varbo {

namespace {

// Ends a va_list on every path out of the caller.
struct VaListEnd {
    va_list &args;
    ~VaListEnd() { va_end(args); }
};

void vappend(std::string &out, const char *pattern, va_list args) {
    // Measuring uses up a va_list, so it works on a copy and leaves args intact for the second
    // pass.
    va_list measure;
    va_copy(measure, args);
    const int n = std::vsnprintf(nullptr, 0, pattern, measure);
    va_end(measure);
    if (n < 0 || n == INT32_MAX) throw std::runtime_error("Error during formatting.");
    const size_t old = out.size();
    // The extra byte holds the NUL that vsnprintf writes; the last resize drops it.
    out.resize(old + static_cast<size_t>(n) + 1);
    std::vsnprintf(&out[old], static_cast<size_t>(n) + 1, pattern, args);
    out.resize(old + static_cast<size_t>(n));
}

}  // namespace

std::string format_text(const char *pattern, ...) {
    std::string out;
    va_list args;
    va_start(args, pattern);
    VaListEnd end{args};
    vappend(out, pattern, args);
    return out;
}

void append_format(std::string &out, const char *pattern, ...) {
    va_list args;
    va_start(args, pattern);
    VaListEnd end{args};
    vappend(out, pattern, args);
}

}  // namespace varbo
