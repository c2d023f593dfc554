// The forest text: the statistics record written out and read back.
#pragma once

#include "capi/py_ref.h"
#include "stats/forest_stats.h"

namespace varbo {

// A new Python str; throws python_error when the template is not UTF-8.
PyRef serialize_forest(const ForestStats &stats);
// Reads a Python str; a fresh record stamped with the current time first.
ForestStats deserialize_forest(PyObject *text);

}  // namespace varbo
