/*
 * Each call throws std::logic_error, so no value is returned.
 */
#include "util/uuid.h"

#include <stdexcept>

namespace varbo {

PyRef next_uuid() { throw std::logic_error("uuid is not available yet"); }

}  // namespace varbo
