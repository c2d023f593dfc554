#include "codec/encode.h"

#include <cstring>
#include <vector>

#include "codec/dict_text.h"
#include "codec/fields.h"
#include "text/number_text.h"
#include "text/utf8_text.h"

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
                out_.push(']');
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
        char *w = out_.reserve(node.name().size() + 4 * max_number_chars);
        *w++ = '[';
        std::memcpy(w, node.name().data(), node.name().size());
        w += node.name().size();
        *w++ = ',';
        w = write_double(w, node.start);
        *w++ = ',';
        w = write_double(w, node.end);
        *w++ = ',';
        w = write_uint(w, node.nid);
        *w++ = '$';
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
    out.append("n1*", 3);
    NodeWriter(out).write(node);
}

PyRef serialize_node(const NodePtr &node) {
    TextBuffer out;
    append_node_text(out, node);
    return to_str(out);
}

PyRef serialize_tree(const Tree &tree) {
    TextBuffer out;
    out.append("t1^", 3);
    append_text_field(out, tree.tid);
    out.push(',');
    append_text_field(out, tree.tag);
    char *w = out.reserve(4 * max_number_chars + 8);
    *w++ = ',';
    w = write_int(w, tree.mode);
    *w++ = ',';
    w = write_int(w, tree.count);
    *w++ = ',';
    w = write_uint(w, tree.depth);
    *w++ = ',';
    *w++ = tree.monotonic ? '1' : '0';
    *w++ = ',';
    w = write_double(w, tree.zin_threshold);
    *w++ = ',';
    out.commit(w);
    TextBuffer scratch;
    PyRef extra = tree.extra;
    append_extra_field(out, extra.get(), scratch);
    out.push('%');
    // Read after the extra's display, which may have replaced the root.
    NodePtr root = tree.root;
    append_node_text(out, root);
    return to_str(out);
}

}  // namespace varbo
