/*
 * Exposes Node to Python as a class whose objects are shared with the C++ tree through NodePtr.
 * Construction goes through make_node, plain fields are read and written directly, and name, nodes
 * and extra go through accessors. Pickling uses the node text of serialize_node, so a pickled node
 * carries its whole subtree, and deserialize_node rebuilds it.
 */
#include "core/node.h"
#include "binding/boundary.h"
#include "binding/registrations.h"
#include "codec/decode.h"
#include "codec/encode.h"
#include "render/summary.h"

namespace varbo {

// Must run before register_pickling, which looks up "Node" on the module and guards the
// __setstate__ that py::pickle defines here.
void register_node(py::module_ &m) {
    // The nodes getter returns a copy of the list, so appending to the result leaves the node
    // unchanged; assign a whole list, or call append or add_child. The extra getter returns the
    // node's own dictionary, so edits to it do reach the node.
    py::class_<Node, NodePtr>(m, "Node", R"(
    Node

    Node is a nary interval tree node with the following member variables:
        nid - node id, unique in a tree
        name - node name
        start - start value
        end - end value
        extra - a dictionary of extra information
        nodes - childen of the current node

    When value is time itself, the start and end are timestamps. When value is not time, for instance network traffic, the time stamp can be stored in the extra dictionary.
    )")
        .def(py::init([](std::string_view name, double start, double end, const py::dict &extra) {
                 // Only a dict passes the py::dict parameter, so None for extra raises TypeError
                 // before this body runs.
                 return make_node(name, start, end, borrow(extra));
             }),
             py::arg("name") = "", py::arg("start") = 0.0, py::arg("end") = 0.0,
             py::arg("extra") = py::dict())
        .def("__str__", &node_summary)
        .def("__repr__", &node_summary)
        .def_readwrite("nid", &Node::nid)
        .def_property("extra",
            [](const Node &n) { return py::reinterpret_borrow<py::dict>(n.extra.get()); },
            [](Node &n, const py::dict &d) { n.extra = borrow(d); })
        .def_readwrite("start", &Node::start)
        .def_readwrite("end", &Node::end)
        .def_property("nodes", [](const Node &n) { return n.nodes; },
                      [](Node &n, NodeList list) { n.set_nodes(std::move(list)); })
        .def_property("name", [](const Node &n) -> const std::string & { return n.name(); },
                      [](Node &n, std::string_view name) { n.set_name(name); })
        .def("span", &Node::span)
        .def("append", &Node::append, R"(append as current node's children by referencing)")
        .def("add_child", &Node::add_child, R"(add as current node's children by shallow-copying)")
        .def(py::pickle([](const NodePtr &n) { return StrObject{to_object(serialize_node(n))}; },
                        [](const StrObject &state) { return deserialize_node(state.ptr()); }));
}

}  // namespace varbo
