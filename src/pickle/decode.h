// Readers of the node, tree and forest texts. Each takes a Python str.
#pragma once

#include "core/node.h"
#include "core/tree.h"
#include "stats/forest_stats.h"

namespace varbo {

// No node when the text holds no element.
NodePtr deserialize_node(PyObject *text);
TreePtr deserialize_tree(PyObject *text);
// Reads a tree text into an existing tree.
void deserialize_into(Tree &tree, PyObject *text);
ForestStats deserialize_forest(PyObject *text);

}  // namespace varbo
