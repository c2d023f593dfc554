/*
 * Every reader throws std::logic_error without looking at its arguments, so callers get no result
 * and deserialize_into leaves the tree it was given unchanged.
 */
#include "pickle/decode.h"

#include <stdexcept>

namespace varbo {

NodePtr deserialize_node(PyObject *) { throw std::logic_error("deserialize_node_ is not available yet"); }
TreePtr deserialize_tree(PyObject *) { throw std::logic_error("deserialize_tree_ is not available yet"); }
void deserialize_into(Tree &, PyObject *) { throw std::logic_error("deserialize is not available yet"); }
ForestStats deserialize_forest(PyObject *) { throw std::logic_error("deserialize_forest_ is not available yet"); }

}  // namespace varbo
