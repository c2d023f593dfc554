// Fast paths for the per-event calls.
//
// The generic binding dispatcher costs several times a bare native call (it
// builds a call record and tries each argument's loaders in two passes). For
// the callables a collector hits on every event, `install_fast_path` puts a
// METH_FASTCALL function in front of the registered one:
//
//   - the fast function (`Impl`) handles the common exact argument types and
//     does the operation directly;
//   - for anything else (other types, keywords, a wrong count) it returns
//     `not_handled()`, and the call goes, unchanged, to the registered
//     implementation, so conversions and error texts stay the binding layer's.
//
// The replacement keeps the registered callable's name, docstring (with the
// generated signature line), `__self__`, `__module__` and its place in the
// class or module dictionary. Exceptions thrown by `Impl` go through the same
// translators as the registered route.
//
// Keeping both routes in step: `Impl` must accept only inputs for which the
// registered implementation would convert them to the same native values, and
// must call the same native operation. When a registration's signature
// changes, change its `Impl` (or remove its `install_fast_path` call) with it;
// the tests compare both routes on the same inputs.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <string_view>

#include "binding/pybind11_detail.h"

namespace varbo::fast {

namespace py = pybind11;

using Impl = PyObject *(*)(PyObject *const *args, Py_ssize_t nargs);

// Returned by an `Impl` that leaves the call to the registered implementation.
inline PyObject *not_handled() noexcept {
    static PyObject marker;
    return &marker;
}

// Runs `body`, turning a native exception into the Python error the binding
// layer would raise for it.
template <typename Body>
PyObject *guarded(Body &&body) noexcept {
    try {
        return body();
    } catch (...) {
        translate_current_exception();
        return nullptr;
    }
}

template <typename T>
T *native_of(PyObject *obj, PyTypeObject *type) noexcept {
    auto *h = varbo::holder_of<T>(obj, type);
    return h ? h->get() : nullptr;
}

// An exact str as UTF-8 (false for anything else, and for text with no UTF-8 form).
inline bool read_str(PyObject *obj, std::string_view &out) noexcept {
    if (!PyUnicode_CheckExact(obj)) return false;
    Py_ssize_t size = 0;
    const char *data = PyUnicode_AsUTF8AndSize(obj, &size);
    if (!data) {
        PyErr_Clear();
        return false;
    }
    out = std::string_view(data, static_cast<size_t>(size));
    return true;
}

// An exact float, or an exact int that converts to a double.
inline bool read_double(PyObject *obj, double &out) noexcept {
    if (PyFloat_CheckExact(obj)) {
        out = PyFloat_AS_DOUBLE(obj);
        return true;
    }
    if (!PyLong_CheckExact(obj)) return false;
    out = PyLong_AsDouble(obj);
    if (out == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

namespace installed {

template <Impl F, bool Keywords>
struct Entry {
    static inline PyObject *registered = nullptr;  // the binding layer's callable, kept alive
    static inline PyMethodDef def{};

    static PyObject *call(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
        if (Keywords || !kwnames) {
            PyObject *result = F(args, nargs);
            if (result != not_handled()) return result;
        }
        return PyObject_Vectorcall(registered, args, static_cast<size_t>(nargs), kwnames);
    }
};

}  // namespace installed

// Puts `F` in front of the callable registered as `name` in `owner` (a class,
// whose methods receive the instance as args[0], or a module). With
// `Keywords`, `F` also sees calls that pass keywords (only their positional
// arguments: it may look at those and refuse the call, or leave it).
template <Impl F, bool Keywords = false>
void install_fast_path(py::handle owner, const char *name) {
    using E = installed::Entry<F, Keywords>;
    const bool is_class = PyType_Check(owner.ptr());
    py::object entry = is_class ? py::reinterpret_borrow<py::object>(
                                      PyDict_GetItemString(reinterpret_cast<PyTypeObject *>(
                                                               owner.ptr())->tp_dict, name))
                                : py::getattr(owner, name);
    PyObject *func = entry.ptr();
    const bool is_method = func && PyInstanceMethod_Check(func);
    if (is_method) func = PyInstanceMethod_GET_FUNCTION(func);
    if (!func || !PyCFunction_Check(func) || E::registered)
        py::pybind11_fail(std::string("cannot install a fast path for ") + name);

    auto *registered = reinterpret_cast<PyCFunctionObject *>(func);
    E::registered = py::reinterpret_borrow<py::object>(func).release().ptr();
    E::def = {registered->m_ml->ml_name,
              reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&E::call)),
              METH_FASTCALL | METH_KEYWORDS, registered->m_ml->ml_doc};
    py::object fast = py::reinterpret_steal<py::object>(
        PyCFunction_NewEx(&E::def, registered->m_self, registered->m_module));
    if (!fast) throw py::error_already_set();
    if (is_method) {
        fast = py::reinterpret_steal<py::object>(PyInstanceMethod_New(fast.ptr()));
        if (!fast) throw py::error_already_set();
    }
    py::setattr(owner, name, fast);
}

}  // namespace varbo::fast
