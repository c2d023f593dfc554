// An insertion-ordered n-ary interval tree built from discover/finish events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/node.h"

namespace varbo {

struct Tree {
    std::string tid;
    std::string tag;
    NodePtr root;
    NodeList stk;  // open nodes, innermost last; never holds an empty entry
    PyRef extra;
    int32_t mode = 0;
    int32_t count = 0;
    uint32_t depth = 1;
    bool monotonic = true;
    double zin_threshold = 1e-7;

    Tree(std::string_view tid, PyRef extra, bool monotonic, int32_t capacity,
         double zin_threshold);

    // Opens an interval as the last child of the innermost open one.
    void discover(std::string_view name, double value, PyObject *extra);
    // Closes the innermost open interval, which must be called `name`.
    void finish(std::string_view name, double value, PyObject *extra);
    // Attaches a complete interval under the innermost open one.
    bool add_node(const NodePtr &node);

    bool is_valid() const noexcept { return root && !stk.empty(); }
    void non_mono() noexcept { monotonic = false; }
    void set_stk(NodeList list);

private:
    void attach(NodePtr node);
};

using TreePtr = std::shared_ptr<Tree>;

}  // namespace varbo
