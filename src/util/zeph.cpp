/*
 * Both functions throw std::logic_error on each call without looking at the text.
 */
#include "util/zeph.h"

#include <stdexcept>

namespace varbo {

std::string zeph_transform(std::string_view) { throw std::logic_error("zeph_transform is not available yet"); }
std::string zeph_recover(std::string_view) { throw std::logic_error("zeph_recover is not available yet"); }

}  // namespace varbo
