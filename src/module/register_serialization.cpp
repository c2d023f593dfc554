#include "core/errors.h"
#include "module/boundary.h"
#include "module/fast_path.h"
#include "module/registrations.h"
#include "pickle/decode.h"
#include "pickle/encode.h"

#include <stdexcept>

namespace varbo {

// A ForestStats argument that may also be None (no record).
struct ForestStatsOrNone {
    const ForestStats *record = nullptr;
};

}  // namespace varbo

namespace pybind11::detail {

template <>
struct type_caster<varbo::ForestStatsOrNone> {
    PYBIND11_TYPE_CASTER(varbo::ForestStatsOrNone, const_name("ForestStats"));

    bool load(handle src, bool convert) {
        if (src.is_none()) return true;
        make_caster<varbo::ForestStats> record;
        if (!record.load(src, convert)) return false;
        value.record = &cast_op<const varbo::ForestStats &>(record);
        return true;
    }

    static handle cast(const varbo::ForestStatsOrNone &, return_value_policy, handle) {
        return none().release();
    }
};

}  // namespace pybind11::detail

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

void register_serialization(py::module_ &m) {
    m.def("serialize_node_", [](const NodePtr &n) { return to_object<py::str>(serialize_node(n)); });
    m.def("serialize_tree_", [](const TreePtr &t) {
        if (!t) throw type_error("serialize_tree_() argument must be a Tree, not None");
        return to_object<py::str>(serialize_tree(*t));
    });
    // None reaches the body and is refused as a runtime error, like a failed
    // reference conversion.
    m.def("serialize_forest_", [](const ForestStatsOrNone &s) {
        if (!s.record) throw std::runtime_error("serialize_forest_() argument must be a ForestStats, not None");
        return to_object<py::str>(serialize_forest(*s.record));
    });
    m.def("deserialize_node_", [](const StrObject &text) { return deserialize_node(text.ptr()); });
    m.def("deserialize_tree_", [](const StrObject &text) { return deserialize_tree(text.ptr()); });
    m.def("deserialize_forest_", [](const StrObject &text) { return deserialize_forest(text.ptr()); });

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
