#include "core/equality.h"

#include <stdexcept>

namespace varbo {

bool trees_equal(const Tree &, const Tree &) { throw std::logic_error("tree comparison is not available yet"); }

}  // namespace varbo
