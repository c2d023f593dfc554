// Conversions shared by the registration functions.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/py_ref.h"
#include "module/record_casters.h"

namespace varbo {

namespace py = pybind11;

// An argument that must be a Python str object itself (bytes are refused).
struct StrObject {
    py::object obj;
    PyObject *ptr() const noexcept { return obj.ptr(); }
};

// Hands an owned reference to the binding layer, typed for its signature line.
template <typename T = py::object>
T to_object(PyRef ref) {
    return py::reinterpret_steal<T>(ref.release());
}

inline PyRef borrow(const py::handle &h) { return PyRef::borrow(h.ptr()); }

}  // namespace varbo

namespace pybind11::detail {

template <>
struct type_caster<varbo::StrObject> {
    PYBIND11_TYPE_CASTER(varbo::StrObject, const_name("str"));

    bool load(handle src, bool) {
        if (!src || !PyUnicode_Check(src.ptr())) return false;
        value.obj = reinterpret_borrow<object>(src);
        return true;
    }

    static handle cast(const varbo::StrObject &s, return_value_policy, handle) {
        return s.obj.inc_ref();
    }
};

}  // namespace pybind11::detail
