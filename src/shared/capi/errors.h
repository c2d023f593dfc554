// Error kinds the core raises beyond the standard ones.
#pragma once

#include <stdexcept>
#include <string>

namespace varbo {

// Reaches Python as TypeError.
struct type_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace varbo
