// Small services of the host interpreter: a module loader that never raises
// and a statement executor.
#pragma once

#include <string_view>

#include "capi/py_ref.h"

namespace varbo {

// Imports `module_name` (a str) and optionally fetches `attr` (a str); None on any failure.
PyRef load_module(PyObject *module_name, PyObject *attr, bool verbose);
// Runs `source` as statements with the caller's globals and `locals`; returns `locals`.
PyRef execute(std::string_view source, PyObject *locals);

}  // namespace varbo
