// Readers of the node and tree texts. Each takes a Python str.
#pragma once

#include "core/node.h"
#include "core/tree.h"

namespace varbo {

// No node when the text holds no element.
NodePtr deserialize_node(PyObject *text);
TreePtr deserialize_tree(PyObject *text);
// Reads a tree text into an existing tree, all or nothing: the whole text is
// read into a new record first, so on any error the tree is unchanged. The
// stack of open nodes is kept.
void deserialize_into(Tree &tree, PyObject *text);

}  // namespace varbo
