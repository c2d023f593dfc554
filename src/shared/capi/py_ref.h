// Owning reference to a Python object, usable from code that does not depend
// on the binding library. Every operation requires the interpreter lock.
#pragma once

#include <Python.h>

#include <exception>
#include <utility>

namespace varbo {

// Thrown when a call into the interpreter failed and left its error indicator
// set; the boundary hands that error to the caller unchanged.
struct python_error : std::exception {
    const char *what() const noexcept override { return "Python error"; }
};

class PyRef {
public:
    PyRef() noexcept = default;
    static PyRef borrow(PyObject *o) noexcept {
        Py_XINCREF(o);
        return PyRef(o);
    }
    static PyRef steal(PyObject *o) noexcept { return PyRef(o); }
    // Wraps the result of a C API call that returns NULL on error.
    static PyRef check(PyObject *o) {
        if (!o) throw python_error();
        return PyRef(o);
    }

    PyRef(const PyRef &other) noexcept : obj_(other.obj_) { Py_XINCREF(obj_); }
    PyRef(PyRef &&other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    PyRef &operator=(PyRef other) noexcept {
        std::swap(obj_, other.obj_);
        return *this;
    }
    ~PyRef() { Py_XDECREF(obj_); }

    PyObject *get() const noexcept { return obj_; }
    PyObject *release() noexcept { return std::exchange(obj_, nullptr); }
    explicit operator bool() const noexcept { return obj_ != nullptr; }

private:
    explicit PyRef(PyObject *o) noexcept : obj_(o) {}
    PyObject *obj_ = nullptr;
};

// A new, empty dictionary.
inline PyRef new_dict() { return PyRef::check(PyDict_New()); }

}  // namespace varbo
