// One registration function per class or area, called by the init entry in
// this order.
#pragma once

#include <pybind11/pybind11.h>

namespace varbo {

void register_errors();
void register_module_attributes(pybind11::module_ &m);
void register_forest_stats(pybind11::module_ &m);
void register_tree(pybind11::module_ &m);
void register_node(pybind11::module_ &m);
void register_zeph(pybind11::module_ &m);
void register_virtual_nodes(pybind11::module_ &m);
void register_clocks(pybind11::module_ &m);
void register_serialization(pybind11::module_ &m);
void register_pickling(pybind11::module_ &m);
void register_interpreter(pybind11::module_ &m);
void register_uuid(pybind11::module_ &m);
void register_fast_paths(pybind11::module_ &m);

}  // namespace varbo
