/*
 * Both functions throw std::logic_error on each call, whatever arguments they are given.
 */
#include "util/interpreter.h"

#include <stdexcept>

namespace varbo {

PyRef load_module(PyObject *, PyObject *, bool) { throw std::logic_error("mod is not available yet"); }
PyRef execute(std::string_view, PyObject *) { throw std::logic_error("_exe is not available yet"); }

}  // namespace varbo
