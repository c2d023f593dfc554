/*
 * Exposes Tree to Python: building it through add_node or discover and finish, inspecting it,
 * comparing it, and turning it into text. Pickling and deserialize share one text format, but
 * __setstate__ builds a new tree while deserialize refills an existing one. That text does not
 * hold stk, so an unpickled tree does not get back its stack of open nodes.
 */
#include "codec/equality.h"
#include "core/tree.h"
#include "binding/boundary.h"
#include "binding/registrations.h"
#include "codec/decode.h"
#include "codec/encode.h"
#include "render/dot.h"
#include "render/summary.h"

namespace varbo {

// Must run before register_pickling, which looks up "Tree" on the module and guards the
// __setstate__ defined here.
void register_tree(py::module_ &m) {
    // The stk getter returns a copy, so changing that list does not change the tree; assigning a
    // list goes through set_stk. The extra getter returns the tree's own dictionary, so edits in
    // place do take effect. The other properties read and write the fields directly, with no check
    // that count or depth still fits the nodes below root.
    py::class_<Tree, TreePtr>(m, "Tree", R"(
    Tree

    In Varbo, tree is a nary interval tree, plus a stack and map. Different from the traditional BS, AVL, RB Tree or interval tree, tree in Varbo is a strictly insertion-time-ordered tree from top to bottom and from left to right. The values could be monotonic or not monotonic, which is marked by a `monotonic` member variable.

    )")
        .def(py::init([](std::string_view tid, const py::dict &extra, bool monotonic,
                         int32_t capacity, double zin_threshold) {
                 // capacity has to fit in 32 bits: 2147483647 is accepted, while 2147483648 raises
                 // TypeError before this body runs. monotonic is a C++ bool, so pybind11 also
                 // converts None (to false) and objects with a truth value.
                 return std::make_shared<Tree>(tid, borrow(extra), monotonic, capacity,
                                               zin_threshold);
             }),
             py::arg("tid") = "", py::arg("extra") = py::dict(), py::arg("monotonic") = true,
             py::arg("capacity") = 1024, py::arg("zin_threshold") = 1e-7)
        .def("is_valid", &Tree::is_valid, R"(check if it is a valid varbo)")
        .def("get_root", [](const Tree &t) { return t.root; })
        .def("add_node", &Tree::add_node,
             R"(add a new complete node into the tree, and return true if added or false is not)",
             py::arg("node") = py::none())
        .def("discover", [](Tree &t, std::string_view name, double value, const py::dict &extra) {
            // The wrapper returns nothing, so Python gets None. extra has no default here or in
            // finish, so callers must pass a dict, empty if need be.
            t.discover(name, value, extra.ptr());
        })
        .def("finish", [](Tree &t, std::string_view name, double value, const py::dict &extra) {
            t.finish(name, value, extra.ptr());
        })
        .def("__repr__", &tree_summary)
        .def("__str__", &tree_summary)
        .def("__eq__", [](const Tree &t, const TreePtr &other) {
            // None arrives as an empty pointer and compares unequal; the null test must come first
            // because trees_equal takes references. As no __hash__ is defined beside __eq__,
            // pybind11 sets it to None, which makes trees unhashable.
            return other != nullptr && trees_equal(t, *other);
        })
        .def("to_dot_string", &to_dot_string, py::arg("node_shape") = "circle")
        .def("non_mono", &Tree::non_mono, R"(mark tree as non-monotonic)")
        .def("deserialize", [](Tree &t, const StrObject &text) { deserialize_into(t, text.ptr()); },
             R"(deserialize string to a Tree object itself)")
        .def_property("extra",
            [](const Tree &t) { return py::reinterpret_borrow<py::dict>(t.extra.get()); },
            [](Tree &t, const py::dict &d) { t.extra = borrow(d); })
        .def_readwrite("tid", &Tree::tid)
        .def_readwrite("root", &Tree::root)
        .def_property("stk", [](const Tree &t) { return t.stk; },
                      [](Tree &t, NodeList list) { t.set_stk(std::move(list)); })
        .def_readwrite("mode", &Tree::mode, R"(
        0 - concise mode. do not record zero-span node [default]
        1 - verbose mode. record zero-span node when extra is not empty
        2 - debug mode. always record zero span node
        )")
        .def_readwrite("count", &Tree::count,
                       R"(the total number of the childen not including the virtual root node)")
        .def_readwrite("depth", &Tree::depth,
                       R"(the max depth of the nary tree, where virtual root has depth 1)")
        .def(py::pickle([](const Tree &t) { return StrObject{to_object(serialize_tree(t))}; },
                        [](const StrObject &state) { return deserialize_tree(state.ptr()); }));
}

}  // namespace varbo
