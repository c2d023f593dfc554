#include "pickle/encode.h"

#include <cstring>
#include <vector>

#include "pickle/dict_text.h"
#include "pickle/number_text.h"
#include "pickle/utf8_text.h"

namespace varbo {

namespace {

// A text field is written as its stored bytes, which must be UTF-8; the
// interpreter's decoder reports a field that is not, in its own words.
void check_text_field(std::string_view field) {
    if (!utf8_valid(field))
        PyRef::check(PyUnicode_DecodeUTF8(field.data(), static_cast<Py_ssize_t>(field.size()), nullptr));
}

void append_text_field(TextBuffer &out, std::string_view field) {
    check_text_field(field);
    out.append(field);
}

PyRef to_str(const TextBuffer &text) {
    return PyRef::check(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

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
        check_text_field(node.name);
        char *w = out_.reserve(node.name.size() + 4 * max_number_chars);
        *w++ = '[';
        std::memcpy(w, node.name.data(), node.name.size());
        w += node.name.size();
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

PyRef serialize_forest(const ForestStats &s) {
    static constexpr std::string_view sep = "\xF0\x9F\x86\x83";  // U+1F183
    TextBuffer out;
    out.append("f1^", 3);
    const int64_t counters[] = {s.init_time_us, s.dio_bytes_r, s.dio_bytes_w, s.sio_bytes_r,
                                s.sio_bytes_w,  s.nio_bytes_r, s.nio_bytes_w, s.overhead_us};
    for (int64_t v : counters) {
        out.commit(write_int(out.reserve(max_number_chars), v));
        out.append(sep);
    }
    out.push(s.enabled ? '1' : '0');
    out.append(sep);
    out.push(s.attach_timestamp ? '1' : '0');
    out.append(sep);
    append_text_field(out, s.varbo_tpl);
    out.append(sep);
    out.push(s.fast_fail ? '1' : '0');
    return to_str(out);
}

}  // namespace varbo
