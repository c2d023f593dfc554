// UTF-8 helpers for the texts: skipping by code points and strict validation.
#pragma once

#include <cstddef>
#include <string_view>

namespace varbo {

// Byte length of the first `count` characters of `text`, each one to four
// bytes as its lead byte says; stops early at the end of the text.
// `walked` receives the number of characters actually passed.
size_t utf8_prefix_bytes(std::string_view text, size_t count, size_t *walked = nullptr) noexcept;

// Number of characters (code points) of valid UTF-8 text.
size_t utf8_length(std::string_view text) noexcept;

// True when `text` is strict UTF-8 as Python decodes it (no overlong forms,
// no surrogates, nothing above U+10FFFF).
bool utf8_valid(std::string_view text) noexcept;

}  // namespace varbo
