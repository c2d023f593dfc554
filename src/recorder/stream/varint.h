// LEB128 varints and zigzag signed values: the packed blocks of the record
// file (small numbers take one byte).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varbo::rec {

inline uint64_t zigzag(int64_t v) noexcept {
    return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
inline int64_t unzigzag(uint64_t u) noexcept { return static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1); }

inline void put_varint(std::vector<char> &out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// Reads a varint from [at, end); false when the bytes end first or it runs
// past 64 bits.
inline bool get_varint(const unsigned char *&at, const unsigned char *end, uint64_t &v) noexcept {
    v = 0;
    for (unsigned shift = 0; shift < 64 && at < end; shift += 7) {
        const unsigned char b = *at++;
        v |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

}  // namespace varbo::rec
