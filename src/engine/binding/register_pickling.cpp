// Pickling and copying of the three classes: every pickle protocol and
// copy.copy take the route of __getstate__ and __setstate__ (which each class
// registers with its own registration).
#include "binding/boundary.h"
#include "binding/fast_path.h"
#include "binding/registrations.h"

namespace varbo {

namespace {

template <typename T>
PyTypeObject *class_of = nullptr;

// __setstate__ initialises a new object. The binding library would silently
// ignore it on an object that already holds a record; refuse that instead.
template <typename T>
PyObject *refuse_live_setstate(PyObject *const *args, Py_ssize_t nargs) {
    if (nargs < 1 || !PyObject_TypeCheck(args[0], class_of<T>) || holds_no_record(args[0], class_of<T>))
        return fast::not_handled();
    PyErr_Format(PyExc_TypeError,
                 "__setstate__ initialises a new %s; this one is already initialised",
                 Py_TYPE(args[0])->tp_name);
    return nullptr;
}

template <typename T>
void guard_setstate(py::handle cls) {
    class_of<T> = reinterpret_cast<PyTypeObject *>(cls.ptr());
    fast::install_fast_path<refuse_live_setstate<T>, true>(cls, "__setstate__");
}

}  // namespace

void register_pickling(py::module_ &m) {
    // Pickle protocols 0 and 1 would reduce through copyreg's fallback, which
    // cannot rebuild these classes. Registering the reduction that protocols 2
    // and later use makes every protocol (and copy.copy) take the same route:
    // a bare instance, then __setstate__.
    py::module_ copyreg = py::module_::import("copyreg");
    py::object newobj = copyreg.attr("__newobj__");
    py::cpp_function reduce([newobj](py::handle obj) {
        return py::make_tuple(newobj, py::make_tuple(py::type::of(obj)), obj.attr("__getstate__")());
    });
    for (const char *name : {"ForestStats", "Tree", "Node"}) copyreg.attr("pickle")(m.attr(name), reduce);
    guard_setstate<ForestStats>(m.attr("ForestStats"));
    guard_setstate<Tree>(m.attr("Tree"));
    guard_setstate<Node>(m.attr("Node"));
}

}  // namespace varbo
