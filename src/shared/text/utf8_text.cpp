/*
 * Skips, counts and validates UTF-8 characters. Skipping goes by lead bytes alone and accepts
 * malformed text, counting looks only for bytes that are not continuations, and validation decodes
 * each non-ASCII sequence in full. Skipping and validation share a shortcut that passes eight
 * ASCII bytes at once.
 */
#include "text/utf8_text.h"

#include <cstdint>
#include <cstring>

namespace varbo {

namespace {

// Eight bytes at a time: true when none has its high bit set.
inline bool ascii_word(const unsigned char *p) noexcept {
    uint64_t w;
    // Copying allows a load from any alignment.
    std::memcpy(&w, p, sizeof w);
    return (w & 0x8080808080808080ULL) == 0;
}

inline size_t lead_length(unsigned char c) noexcept {
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 1;  // a stray continuation byte or an invalid lead counts as one
}

}  // namespace

size_t utf8_prefix_bytes(std::string_view text, size_t count, size_t *walked) noexcept {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    size_t pos = 0, chars = 0;
    while (chars < count && pos < n) {
        // Eight ASCII bytes are eight characters, so the shortcut needs that many left both in the
        // count and in the text.
        if (count - chars >= 8 && n - pos >= 8 && ascii_word(p + pos)) {
            pos += 8, chars += 8;
            continue;
        }
        pos += lead_length(p[pos]);
        ++chars;
    }
    // A sequence cut off by the end can overshoot: 0xE2 as the last byte moves pos two past n.
    if (pos > n) pos = n;
    if (walked) *walked = chars;
    return pos;
}

size_t utf8_length(std::string_view text) noexcept {
    size_t chars = 0;
    for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
    return chars;
}

bool utf8_valid(std::string_view text) noexcept {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        if (n - i >= 8 && ascii_word(p + i)) {
            i += 8;
            continue;
        }
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        // 0xC0 and 0xC1 could only start overlong forms, so they are rejected here.
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
        else return false;
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // The lead byte cannot rule these out: E0 80 80 decodes to 0, and ED A0 80 to the
        // surrogate D800.
        if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
        if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
        i += len;
    }
    return true;
}

}  // namespace varbo
