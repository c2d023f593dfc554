#include "core/tree.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "core/dict_merge.h"
#include "core/virtual_node.h"

namespace varbo {

Tree::Tree(std::string_view tid_, PyRef extra_, bool monotonic_, int32_t capacity,
           double zin_threshold_)
    : tid(tid_), extra(std::move(extra_)), monotonic(monotonic_),
      zin_threshold(zin_threshold_) {
    root = create_virtual_node_();
    if (capacity < 0) throw std::length_error("vector too long");
    stk.reserve(static_cast<size_t>(capacity));
    stk.push_back(root);
}

void Tree::attach(NodePtr node) {
    if (stk.empty())
        root = std::move(node);
    else
        stk.back()->nodes.push_back(std::move(node));
}

void Tree::discover(std::string_view name, double value, PyObject *extra_) {
    auto node = make_node(name, value, 0.0, PyRef::borrow(extra_));
    attach(node);
    stk.push_back(std::move(node));
    ++count;
}

void Tree::finish(std::string_view name, double value, PyObject *extra_) {
    if (stk.empty() || stk.back()->name() != name) {
        const char *top = stk.empty() ? "" : stk.back()->name().c_str();
        std::printf("\xF0\x9F\x92\x80 debug info: %zu, %s, %.*s\n", stk.size(), top,
                    static_cast<int>(name.size()), name.data());
        std::fflush(stdout);
        throw std::runtime_error("stk should be non-empty and name should match!");
    }
    Node *top = stk.back().get();
    if (mode == 0 && zin_threshold > std::fabs(value - top->start) && top->nodes.empty()) {
        top->set_name(dropped_name);
        // Popped entries are released only once the stack is consistent:
        // releasing the last owner of a node may run Python code (a __del__)
        // that touches this very stack.
        NodePtr popped = std::move(stk.back());
        stk.pop_back();
        if (stk.empty()) return;
        // Held locally, and removed entries released only after the walk: a
        // released record may run Python code that touches this list.
        NodePtr parent = stk.back();
        NodeList &siblings = parent->nodes;
        // The usual case needs no walk: the dropped node is the only record
        // with the marker name, and its one other holder is the parent's last
        // entry, where discover put it.
        if (Node::dropped_named() == 1 && popped.use_count() == 2 && !siblings.empty() &&
            siblings.back() == popped) {
            NodePtr removed = std::move(siblings.back());
            siblings.pop_back();
            return;
        }
        NodeList removed;
        size_t kept = 0;
        for (size_t i = 0; i < siblings.size(); ++i) {
            if (siblings[i]->name() == dropped_name) {
                removed.push_back(std::move(siblings[i]));
            } else {
                if (kept != i) siblings[kept] = std::move(siblings[i]);
                ++kept;
            }
        }
        siblings.resize(kept);
        return;
    }
    top->end = value;
    if (PyDict_GET_SIZE(extra_) > 0) {
        // The merge may run Python code that reshapes the tree: hold the node.
        NodePtr hold = stk.back();
        merge_dict_into(top->extra.get(), extra_);
        if (depth < stk.size()) depth = static_cast<uint32_t>(stk.size());
        if (!stk.empty() && stk.back() == hold) stk.pop_back();
        return;
    }
    if (depth < stk.size()) depth = static_cast<uint32_t>(stk.size());
    NodePtr popped = std::move(stk.back());
    stk.pop_back();
}

bool Tree::add_node(const NodePtr &node) {
    if (!node) return false;
    if (zin_threshold > node->span()) return false;
    if (!stk.empty()) check_no_cycle(stk.back().get(), *node);
    attach(node);
    ++count;
    return true;
}

void Tree::set_stk(NodeList list) {
    for (const NodePtr &n : list) require_node(n, "every entry of stk");
    stk = std::move(list);
}

}  // namespace varbo
