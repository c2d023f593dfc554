// Date-prefixed random identifiers handed out from a pre-generated pool.
#pragma once

#include "capi/py_ref.h"

namespace varbo {

// The next identifier as a new Python str.
PyRef next_uuid();

}  // namespace varbo
