#include "codec/encode.h"

#include <vector>

#include "codec/dict_text.h"
#include "codec/fields.h"
#include "text/number_text.h"
#include "text/tree_text.h"

namespace varbo {

namespace {

class NodeWriter {
public:
    explicit NodeWriter(TextBuffer &out) : out_(out) {}

    // Depth-first, pre-order, with an explicit stack. Every node on the stack
    // is held, and children are fetched by index afresh each step: the display
    // of an extra dictionary may run Python code that reshapes the tree.
    void write(const NodePtr &root) {
        if (!root) return;
        open(*root);
        stack_.push_back(Frame{root, 0});
        while (!stack_.empty()) {
            Frame &top = stack_.back();
            const NodeList &children = top.node->nodes;
            if (top.next < children.size()) {
                NodePtr child = children[top.next++];
                if (!child) continue;
                open(*child);
                stack_.push_back(Frame{std::move(child), 0});
            } else {
                close_elements(out_, 1);
                stack_.pop_back();
            }
        }
    }

private:
    struct Frame {
        NodePtr node;
        size_t next;
    };

    // "[name,start,end,nid$" and the extra field. The caller holds `node`.
    void open(const Node &node) {
        check_text_field(node.name());
        char *w = out_.reserve(node.name().size() + element_room);
        w = write_element_head(
            w, node.name(), [&](char *p) { return write_double(p, node.start); },
            [&](char *p) { return write_double(p, node.end); }, node.nid);
        out_.commit(w);
        PyRef extra = node.extra;
        append_extra_field(out_, extra.get(), scratch_);
    }

    TextBuffer &out_;
    TextBuffer scratch_;
    std::vector<Frame> stack_;
};

}  // namespace

void append_node_text(TextBuffer &out, const NodePtr &node) {
    write_node_text_mark(out);
    NodeWriter(out).write(node);
}

PyRef serialize_node(const NodePtr &node) {
    TextBuffer out;
    append_node_text(out, node);
    return to_str(out);
}

PyRef serialize_tree(const Tree &tree) {
    TextBuffer out;
    check_text_field(tree.tid);
    check_text_field(tree.tag);
    write_tree_head(out, TreeTextHead{tree.tid, tree.tag, tree.mode, tree.count, tree.depth,
                                      tree.monotonic, tree.zin_threshold});
    TextBuffer scratch;
    PyRef extra = tree.extra;
    append_extra_field(out, extra.get(), scratch);
    write_tree_root_mark(out);
    // Read after the extra's display, which may have replaced the root.
    NodePtr root = tree.root;
    append_node_text(out, root);
    return to_str(out);
}

}  // namespace varbo
