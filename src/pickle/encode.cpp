#include "pickle/encode.h"

#include <vector>

#include "pickle/dict_text.h"
#include "pickle/number_text.h"
#include "pickle/utf8_text.h"

namespace varbo {

namespace {

// A text field is written as its stored bytes, which must be UTF-8; the
// interpreter's decoder reports a field that is not, in its own words.
void append_text_field(std::string &out, std::string_view field) {
    if (!utf8_valid(field)) {
        PyRef decoded = PyRef::check(
            PyUnicode_DecodeUTF8(field.data(), static_cast<Py_ssize_t>(field.size()), nullptr));
    }
    out.append(field.data(), field.size());
}

PyRef to_str(const std::string &text) {
    return PyRef::check(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

class NodeWriter {
public:
    explicit NodeWriter(std::string &out) : out_(out) {}

    // Depth-first, pre-order, with an explicit stack. Every node on the stack
    // is held, and children are fetched by index afresh each step: the display
    // of an extra dictionary may run Python code that reshapes the tree.
    void write(const NodePtr &root) {
        if (!root) return;
        open(root);
        stack_.push_back(Frame{root, 0});
        while (!stack_.empty()) {
            Frame &top = stack_.back();
            const NodeList &children = top.node->nodes;
            if (top.next < children.size()) {
                NodePtr child = children[top.next++];
                if (!child) continue;
                open(child);
                stack_.push_back(Frame{std::move(child), 0});
            } else {
                out_ += ']';
                stack_.pop_back();
            }
        }
    }

private:
    struct Frame {
        NodePtr node;
        size_t next;
    };

    void open(const NodePtr &node) {
        out_ += '[';
        append_text_field(out_, node->name);
        out_ += ',';
        append_double(out_, node->start);
        out_ += ',';
        append_double(out_, node->end);
        out_ += ',';
        append_uint(out_, node->nid);
        out_ += '$';
        PyRef extra = node->extra;
        append_extra_field(out_, extra.get(), scratch_);
    }

    std::string &out_;
    std::string scratch_;
    std::vector<Frame> stack_;
};

}  // namespace

void append_node_text(std::string &out, const NodePtr &node) {
    out += "n1*";
    NodeWriter(out).write(node);
}

PyRef serialize_node(const NodePtr &node) {
    std::string out;
    append_node_text(out, node);
    return to_str(out);
}

PyRef serialize_tree(const Tree &tree) {
    std::string out = "t1^";
    append_text_field(out, tree.tid);
    out += ',';
    append_text_field(out, tree.tag);
    out += ',';
    append_int(out, tree.mode);
    out += ',';
    append_int(out, tree.count);
    out += ',';
    append_uint(out, tree.depth);
    out += ',';
    out += tree.monotonic ? '1' : '0';
    out += ',';
    append_double(out, tree.zin_threshold);
    out += ',';
    std::string scratch;
    PyRef extra = tree.extra;
    append_extra_field(out, extra.get(), scratch);
    out += '%';
    // Read after the extra's display, which may have replaced the root.
    NodePtr root = tree.root;
    append_node_text(out, root);
    return to_str(out);
}

PyRef serialize_forest(const ForestStats &s) {
    static constexpr const char *sep = "\xF0\x9F\x86\x83";  // U+1F183
    std::string out = "f1^";
    const int64_t counters[] = {s.init_time_us, s.dio_bytes_r, s.dio_bytes_w, s.sio_bytes_r,
                                s.sio_bytes_w,  s.nio_bytes_r, s.nio_bytes_w, s.overhead_us};
    for (int64_t v : counters) {
        append_int(out, v);
        out += sep;
    }
    out += s.enabled ? '1' : '0';
    out += sep;
    out += s.attach_timestamp ? '1' : '0';
    out += sep;
    append_text_field(out, s.varbo_tpl);
    out += sep;
    out += s.fast_fail ? '1' : '0';
    return to_str(out);
}

}  // namespace varbo
