// The init entry of _varbo.
#include "binding/pybind11_detail.h"
#include "binding/registrations.h"

PYBIND11_MODULE(_varbo, m) {
    using namespace varbo;
    register_errors();
    guard_instance_base();
    register_module_attributes(m);
    register_forest_stats(m);
    register_tree(m);
    register_node(m);
    register_zeph(m);
    register_virtual_nodes(m);
    register_clocks(m);
    register_serialization(m);
    register_pickling(m);
    register_interpreter(m);
    register_uuid(m);
    // Must stay last: it looks up Tree, Node, the clocks and uuid on the module and replaces
    // callables that the calls above registered.
    register_fast_paths(m);
}
