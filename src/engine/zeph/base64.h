// Base64 of RFC 4648 (standard alphabet, "=" padding, no line breaks).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varbo {

inline constexpr std::string_view base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 4 * ceil(n / 3).
constexpr size_t base64_encoded_size(size_t n) { return (n + 2) / 3 * 4; }

// Writes the encoding of `input` to `out` (base64_encoded_size bytes) using
// `alphabet` (64 characters) for the digits.
void base64_encode_into(std::string_view input, char *out,
                        std::string_view alphabet = base64_alphabet);
std::string base64_encode(std::string_view input);

// Decodes `text` into `out` and returns an empty text, or returns
// "Input data size is not a multiple of 4" and leaves `out` alone. No
// validation: bytes outside the alphabet decode to meaningless bytes.
std::string_view base64_decode(std::string_view text, std::string &out);

}  // namespace varbo
