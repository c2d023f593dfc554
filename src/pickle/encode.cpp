#include "pickle/encode.h"

#include <stdexcept>

namespace varbo {

PyRef serialize_node(const NodePtr &) { throw std::logic_error("serialize_node_ is not available yet"); }
PyRef serialize_tree(const Tree &) { throw std::logic_error("serialize_tree_ is not available yet"); }
PyRef serialize_forest(const ForestStats &) { throw std::logic_error("serialize_forest_ is not available yet"); }

}  // namespace varbo
