// A reversible, keyless string scrambler (obfuscation, not encryption).
#pragma once

#include <string>
#include <string_view>

namespace varbo {

std::string zeph_transform(std::string_view input);
std::string zeph_recover(std::string_view input);

}  // namespace varbo
