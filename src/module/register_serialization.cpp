#include "module/boundary.h"
#include "core/errors.h"
#include "module/registrations.h"
#include "pickle/decode.h"
#include "pickle/encode.h"

#include <stdexcept>

namespace varbo {

void register_serialization(py::module_ &m) {
    m.def("serialize_node_", [](const NodePtr &n) { return to_object<py::str>(serialize_node(n)); });
    m.def("serialize_tree_", [](const TreePtr &t) {
        if (!t) throw type_error("serialize_tree_() argument must be a Tree, not None");
        return to_object<py::str>(serialize_tree(*t));
    });
    // Taken by pointer so that None reaches the body and is refused as a
    // runtime error, like a failed reference conversion.
    m.def("serialize_forest_", [](const ForestStats *s) {
        if (!s) throw std::runtime_error("serialize_forest_() argument must be a ForestStats, not None");
        return to_object<py::str>(serialize_forest(*s));
    });
    m.def("deserialize_node_", [](const StrObject &text) { return deserialize_node(text.ptr()); });
    m.def("deserialize_tree_", [](const StrObject &text) { return deserialize_tree(text.ptr()); });
    m.def("deserialize_forest_", [](const StrObject &text) { return deserialize_forest(text.ptr()); });

    // Pickle protocols 0 and 1 reduce through copyreg._reduce_ex, which calls
    // the binding library's base class and aborts the process. Registering
    // the reduction that protocols 2 and later use makes every protocol (and
    // copy.copy) take the same route: a bare instance, then __setstate__.
    py::module_ copyreg = py::module_::import("copyreg");
    py::object newobj = copyreg.attr("__newobj__");
    py::cpp_function reduce([newobj](py::handle obj) {
        return py::make_tuple(newobj, py::make_tuple(py::type::of(obj)), obj.attr("__getstate__")());
    });
    for (const char *name : {"ForestStats", "Tree", "Node"}) copyreg.attr("pickle")(m.attr(name), reduce);
}

}  // namespace varbo
