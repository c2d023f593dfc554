// Writers of the node and tree texts.
#pragma once

#include "core/node.h"
#include "core/tree.h"
#include "text/text_buffer.h"

namespace varbo {

// Each returns a new Python str; throws python_error when str() of an extra
// fails or a text field is not UTF-8.
PyRef serialize_node(const NodePtr &node);
PyRef serialize_tree(const Tree &tree);

// Appends the UTF-8 node text ("n1*" and the element) to `out`.
void append_node_text(TextBuffer &out, const NodePtr &node);

}  // namespace varbo
