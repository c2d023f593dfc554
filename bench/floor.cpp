// Baselines for the benchmark: calls that cross into native code and do nothing.
#include <pybind11/pybind11.h>

#include <string_view>

namespace py = pybind11;

namespace {

struct Sink {};

PyObject *raw_noop(PyObject *, PyObject *const *, Py_ssize_t) { Py_RETURN_NONE; }

// Keeps its third argument alive, as a tree keeps each discover's dict.
PyObject *kept = nullptr;
PyObject *raw_keep(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    if (nargs == 3 && PyList_Append(kept, args[2]) < 0) return nullptr;
    Py_RETURN_NONE;
}
PyObject *raw_release(PyObject *, PyObject *const *, Py_ssize_t) {
    if (PyList_SetSlice(kept, 0, PyList_GET_SIZE(kept), nullptr) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyMethodDef raw_methods[] = {
    {"raw_keep", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(raw_keep)),
     METH_FASTCALL, "A METH_FASTCALL function that keeps its third argument alive."},
    {"raw_release", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(raw_release)),
     METH_FASTCALL, "Releases what raw_keep kept."},
    {"raw_noop", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(raw_noop)),
     METH_FASTCALL, "A METH_FASTCALL function that does nothing."},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

PYBIND11_MODULE(_varbo_floor, m) {
    // Same argument conversions as Tree.discover and Tree.finish.
    py::class_<Sink>(m, "Sink")
        .def(py::init<>())
        .def("noop", [](Sink &, std::string_view, double, const py::dict &) {});
    m.def("fixed_str", []() { return py::str("37abcdefghijklmnopqr"); });
    m.def("fixed_int", []() { return static_cast<unsigned long long>(1700000000000000ULL); });
    kept = PyList_New(0);
    PyModule_AddFunctions(m.ptr(), raw_methods);
}
