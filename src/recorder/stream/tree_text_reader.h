// Reads a tree text (a .vtree file or a string) as a stream: the header
// fields, then every interval below the virtual root in pre-order, handed
// to the sinks without building the tree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "calls/interval.h"
#include "stream/tree_text_writer.h"

namespace varbo::rec {

struct TreeTextRead {
    TreeHeader header;
    std::string tag;
    bool ok = false;
    std::string error;
};

// `path` names a file; when `text` is given instead, it is read.
// With `header_only`, reading stops after the header.
TreeTextRead read_tree_text(const std::string &path, std::string_view text, NameTable &names,
                            const std::vector<IntervalSink *> &sinks, bool header_only = false);

}  // namespace varbo::rec
