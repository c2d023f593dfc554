// Baselines for the benchmark: calls that cross into native code and do nothing.
#include <pybind11/pybind11.h>

#include <string_view>

namespace py = pybind11;

namespace {

struct Sink {};

PyObject *raw_noop(PyObject *, PyObject *const *, Py_ssize_t) { Py_RETURN_NONE; }

PyMethodDef raw_methods[] = {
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
    PyModule_AddFunctions(m.ptr(), raw_methods);
}
