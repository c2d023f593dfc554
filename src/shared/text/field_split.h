// The field splitter shared by every reader.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace varbo {

// No limit on the number of cuts.
inline constexpr int unlimited_cuts = 2147483647;

// Cuts `text` at each occurrence of `delim`, at most `limit` times:
//  - an empty text gives no fields;
//  - a delimiter at the very end yields one trailing empty field;
//  - after the last allowed cut the remaining text, when not empty, is the last field.
// At most `max_fields` fields are produced (the first ones); the views point into `text`.
void split_fields(std::string_view text, std::string_view delim, int limit,
                  std::vector<std::string_view> &out, size_t max_fields = static_cast<size_t>(-1));

}  // namespace varbo
