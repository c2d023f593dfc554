// A pybind11 extension that has nothing to do with varbo, built by
// tests/test_binding_isolation.py with the same pybind11 release, to show
// that importing _varbo leaves other extensions' classes alone.
#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace {

struct Thing {
    int value = 7;
};

PyTypeObject *instance_base() {
    return reinterpret_cast<PyTypeObject *>(py::detail::get_internals().instance_base);
}

}  // namespace

PYBIND11_MODULE(_foreign, m) {
    py::class_<Thing>(m, "Thing").def(py::init<>()).def_readwrite("value", &Thing::value);
    m.def("base_allocator_is_the_library_s",
          [] { return instance_base()->tp_new == &py::detail::pybind11_object_new; });
    m.def("instance_base", [] { return py::handle(reinterpret_cast<PyObject *>(instance_base())); });
}
