/*
 * Throws std::logic_error on each call, whatever the arguments.
 */
#include "render/dot.h"

#include <stdexcept>

namespace varbo {

std::string to_dot_string(const Tree &, const std::string &) { throw std::logic_error("to_dot_string is not available yet"); }

}  // namespace varbo
