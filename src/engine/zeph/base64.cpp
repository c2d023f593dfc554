/*
 * Converts between bytes and Base64 text, three bytes to four characters. The encoder fills a
 * caller's buffer using a given alphabet, and base64_encode wraps it to return a new string. The
 * decoder looks digits up in a table built at compile time and returns an error text, or an empty
 * view on success.
 */
#include "zeph/base64.h"

#include <array>
#include <cstdint>

namespace varbo {

namespace {

// Position in the alphabet for its 64 characters, 64 for every other byte.
constexpr std::array<uint8_t, 256> make_decoding_table() {
    std::array<uint8_t, 256> table{};
    for (auto &v : table) v = 64;
    for (size_t i = 0; i < base64_alphabet.size(); ++i)
        table[static_cast<unsigned char>(base64_alphabet[i])] = static_cast<uint8_t>(i);
    return table;
}

constexpr std::array<uint8_t, 256> decoding_table = make_decoding_table();

uint32_t digit_value(char c) {
    return c == '=' ? 0 : decoding_table[static_cast<unsigned char>(c)];
}

}  // namespace

// The caller provides room for four characters per started group of three bytes; no NUL is added.
void base64_encode_into(std::string_view input, char *out, std::string_view alphabet) {
    const auto *in = reinterpret_cast<const unsigned char *>(input.data());
    const size_t n = input.size();
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // Bytes 4D 61 6E join into 0x4D616E, which splits into the digits 19, 22, 5 and 46.
        const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
        *out++ = alphabet[v >> 18];
        *out++ = alphabet[(v >> 12) & 63];
        *out++ = alphabet[(v >> 6) & 63];
        *out++ = alphabet[v & 63];
    }
    // One leftover byte needs two digits, the second ending in four zero bits; two leftover bytes
    // need three digits, the last ending in two.
    if (n - i == 1) {
        const uint32_t v = uint32_t{in[i]} << 16;
        *out++ = alphabet[v >> 18];
        *out++ = alphabet[(v >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    } else if (n - i == 2) {
        const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8;
        *out++ = alphabet[v >> 18];
        *out++ = alphabet[(v >> 12) & 63];
        *out++ = alphabet[(v >> 6) & 63];
        *out++ = '=';
    }
}

std::string base64_encode(std::string_view input) {
    std::string out(base64_encoded_size(input.size()), '\0');
    base64_encode_into(input, out.data());
    return out;
}

std::string_view base64_decode(std::string_view text, std::string &out) {
    const size_t m = text.size();
    if (m % 4 != 0) return "Input data size is not a multiple of 4";
    size_t size = m / 4 * 3;
    // A nonzero multiple of 4 is at least 4, so both indexes are valid. Eight characters ending in
    // "==" give 6 - 2 = 4 bytes.
    if (m > 0) {
        if (text[m - 1] == '=') --size;
        if (text[m - 2] == '=') --size;
    }
    out.assign(size, '\0');
    size_t w = 0;
    for (size_t i = 0; i < m; i += 4) {
        const uint32_t v = ((digit_value(text[i]) * 64 + digit_value(text[i + 1])) * 64 +
                            digit_value(text[i + 2])) * 64 + digit_value(text[i + 3]);
        // The checks against size stop the last group from writing the bytes that its padding
        // stands for.
        if (w < size) out[w++] = static_cast<char>((v >> 16) & 0xFF);
        if (w < size) out[w++] = static_cast<char>((v >> 8) & 0xFF);
        if (w < size) out[w++] = static_cast<char>(v & 0xFF);
    }
    return {};
}

}  // namespace varbo
