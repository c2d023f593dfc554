/*
 * Binds the virtual and temporary node functions directly, without wrappers, so pybind11 takes the
 * argument checks and conversions from their C++ signatures, and changing a signature changes the
 * Python interface.
 */
#include "core/virtual_node.h"
#include "binding/boundary.h"
#include "binding/registrations.h"

namespace varbo {

void register_virtual_nodes(py::module_ &m) {
    m.def("create_virtual_node_", &create_virtual_node_);
    m.def("create_tmp_node", &create_tmp_node);
    m.def("create_tmp_tree", &create_tmp_tree);
    m.def("is_virtual_node_", &is_virtual_node_, R"(check if the node is virtual or not)");
    m.def("consolidate", &consolidate, R"(
merge virtual nodes into one
)");
}

}  // namespace varbo
