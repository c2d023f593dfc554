// One-line summaries shown by repr() and str() of trees and nodes.
#pragma once

#include <string>

#include "core/node.h"
#include "core/tree.h"

namespace varbo {

std::string tree_summary(const Tree &tree);
std::string node_summary(const Node &node);

}  // namespace varbo
