// Conversions shared by the registration functions.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "capi/py_ref.h"
#include "binding/pybind11_detail.h"

namespace varbo {

namespace py = pybind11;

// Hands an owned reference to the binding layer, typed for its signature line.
template <typename T = py::object>
T to_object(PyRef ref) {
    return py::reinterpret_steal<T>(ref.release());
}

inline PyRef borrow(const py::handle &h) { return PyRef::borrow(h.ptr()); }

}  // namespace varbo
