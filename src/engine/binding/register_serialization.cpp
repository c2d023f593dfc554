/*
 * Binds module-level functions that turn nodes, trees and forest statistics into text and back.
 * Each one unwraps its argument, calls the matching codec function and hands over the result; the
 * readers accept only a str. The writers differ on None: the node writer accepts it, while the
 * other two refuse it.
 */
#include "binding/boundary.h"
#include "binding/registrations.h"
#include "capi/errors.h"
#include "stats/forest_text.h"
#include "codec/decode.h"
#include "codec/encode.h"

#include <stdexcept>

namespace varbo {

void register_serialization(py::module_ &m) {
    // None arrives as an empty NodePtr and gives "n1*", the mark with no element after it;
    // deserialize_node_ reads that back as None.
    m.def("serialize_node_", [](const NodePtr &n) { return to_object<py::str>(serialize_node(n)); });
    m.def("serialize_tree_", [](const TreePtr &t) {
        // pybind11 turns None into an empty TreePtr, so this test has to come before the
        // dereference below.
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
    // Empty text gives the new tree from create_tmp_tree, whereas deserialize_node_ raises
    // ValueError for it.
    m.def("deserialize_tree_", [](const StrObject &text) { return deserialize_tree(text.ptr()); });
    m.def("deserialize_forest_", [](const StrObject &text) { return deserialize_forest(text.ptr()); });
}

}  // namespace varbo
