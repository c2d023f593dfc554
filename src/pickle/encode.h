// Writers of the node, tree and forest texts.
#pragma once

#include "core/node.h"
#include "core/tree.h"
#include "stats/forest_stats.h"

namespace varbo {

// Each returns a new Python str; throws python_error when str() of an extra fails.
PyRef serialize_node(const NodePtr &node);
PyRef serialize_tree(const Tree &tree);
PyRef serialize_forest(const ForestStats &stats);

}  // namespace varbo
