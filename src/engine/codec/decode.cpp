#include "codec/decode.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/virtual_node.h"
#include "codec/extra_decode.h"
#include "text/field_split.h"
#include "codec/fields.h"
#include "text/number_read.h"
#include "text/utf8_text.h"

namespace varbo {

namespace {

// ValueError whose message is the text itself (NUL bytes and all).
[[noreturn]] void raise_text_as_error(std::string_view text) {
    PyRef message = PyRef::check(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    PyErr_SetObject(PyExc_ValueError, message.get());
    throw python_error();
}

// Splits the bytes after a run length's position at the first "#", into the
// run length and the text that follows it; refuses a negative run length.
struct RunLength {
    int32_t length;
    std::string_view after;  // the bytes after the "#"
};

RunLength read_run_length(std::string_view text, Fields &scratch) {
    split_fields(text, "#", 1, scratch);
    if (scratch.size() < 2) throw std::invalid_argument("missing '#' after a run length");
    const int32_t length = read_stoi(scratch[0]);
    if (length < 0) throw std::invalid_argument("negative run length");
    return RunLength{length, scratch[1]};
}

class NodeReader {
public:
    explicit NodeReader(ExtraDecoder &extras) : extras_(extras) {}

    // The first element of the node text `s`, or no node when there is none.
    NodePtr read(std::string_view s) {
        const size_t star = s.find('*');
        if (s.empty() || star == std::string_view::npos) raise_text_as_error(s);
        const int32_t version = read_stoi(star >= 1 ? s.substr(1, star - 1) : std::string_view());
        if (version != 1) throw std::invalid_argument("version == 1");
        return scan(s.substr(star + 1));
    }

private:
    ExtraDecoder &extras_;
    Fields fields_;
    std::string buffer_;

    // Blank nodes get their dictionary only when no extra text replaced it.
    static void give_blank_extra(Node *node) {
        if (!node->extra) node->extra = new_dict();
    }

    // One pass, left to right, open elements on an explicit stack. The nodes
    // are owned by their parents below the holder; nothing outside this call
    // can reach them, so plain pointers are safe on the stack.
    NodePtr scan(std::string_view body) {
        Node holder("None", std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::infinity(), PyRef());
        std::vector<Node *> stack{&holder};
        buffer_.clear();
        const size_t n = body.size();
        size_t i = 0;
        while (i < n) {
            const char c = body[i];
            if (c == '[') {
                auto node = std::make_shared<Node>(std::string_view(), 0.0, 0.0, PyRef());
                Node *raw = node.get();
                stack.back()->nodes.push_back(std::move(node));
                stack.push_back(raw);
                ++i;
            } else if (c == ']') {
                if (stack.size() > 1) {
                    give_blank_extra(stack.back());
                    stack.pop_back();
                }
                ++i;
            } else if (c == '$') {
                i = read_fields(stack.back(), body, i + 1);
            } else {
                size_t j = i + 1;
                while (j < n && body[j] != '[' && body[j] != ']' && body[j] != '$') ++j;
                buffer_.append(body.data() + i, j - i);
                i = j;
            }
        }
        for (size_t k = 1; k < stack.size(); ++k) give_blank_extra(stack[k]);
        return holder.nodes.empty() ? NodePtr() : holder.nodes.front();
    }

    // Ends a field list at a "$" (the body continues at `after`): sets the
    // node's fields and extra, and returns where the scan goes on.
    size_t read_fields(Node *node, std::string_view body, size_t after) {
        static constexpr const char *missing = "node field list has fewer than four fields";
        split_fields(buffer_, ",", unlimited_cuts, fields_, 4);
        node->set_name(field_at(fields_, 0, missing));
        node->start = read_stod(field_at(fields_, 1, missing));
        node->end = read_stod(field_at(fields_, 2, missing));
        node->nid = static_cast<uint32_t>(read_stoi(field_at(fields_, 3, missing)));
        buffer_.clear();

        const RunLength run = read_run_length(body.substr(after), fields_);
        const size_t text_at = static_cast<size_t>(run.after.data() - body.data());
        if (run.length == 0) return text_at;
        const size_t bytes = utf8_prefix_bytes(run.after, static_cast<size_t>(run.length));
        node->extra = extras_.decode(run.after.substr(0, bytes));
        return text_at + bytes;
    }
};

// Reads the tree text `s` (not empty) into the fresh record `r`.
void read_tree(std::string_view s, Tree &r) {
    static constexpr const char *missing = "tree text has fewer than eight comma-separated fields";
    if (s.front() != 't') raise_text_as_error(s);
    Fields fields, pieces, scratch;
    split_fields(s, ",", 7, fields);
    split_fields(fields[0], "^", unlimited_cuts, pieces, 2);
    if (read_stoi(pieces[0].substr(1)) != 1) throw std::invalid_argument("version == 1");
    if (pieces.size() < 2) throw std::invalid_argument("tree text has no '^' after its version");
    r.tid.assign(pieces[1]);
    r.tag.assign(field_at(fields, 1, missing));
    r.mode = read_stoi(field_at(fields, 2, missing));
    r.count = read_stoi(field_at(fields, 3, missing));
    r.depth = static_cast<uint32_t>(read_stoi(field_at(fields, 4, missing)));
    r.monotonic = read_stoi(field_at(fields, 5, missing)) != 0;
    r.zin_threshold = read_stod(field_at(fields, 6, missing));

    const RunLength run = read_run_length(field_at(fields, 7, missing), scratch);
    const std::string_view x = run.after;
    size_t walked = 0;
    const size_t bytes = utf8_prefix_bytes(x, static_cast<size_t>(run.length), &walked);
    ExtraDecoder extras;
    r.extra = run.length > 0 ? extras.decode(x.substr(0, bytes)) : new_dict();
    if (walked < static_cast<size_t>(run.length) || bytes >= x.size())
        throw std::out_of_range("invalid string position");
    if (x[bytes] != '%') throw std::invalid_argument("v2[1][run_len] == '%'");
    r.root = NodeReader(extras).read(x.substr(bytes + 1));
}

}  // namespace

NodePtr deserialize_node(PyObject *text) {
    ExtraDecoder extras;
    return NodeReader(extras).read(utf8_of(text));
}

TreePtr deserialize_tree(PyObject *text) {
    const std::string_view s = utf8_of(text);
    TreePtr tree = create_tmp_tree();
    if (!s.empty()) read_tree(s, *tree);
    return tree;
}

void deserialize_into(Tree &tree, PyObject *text) {
    const std::string_view s = utf8_of(text);
    if (s.empty()) return;
    Tree fresh("", PyRef(), true, 0, 1e-7);
    read_tree(s, fresh);
    // Exchange, so the old root and dictionary are released only after every
    // field holds its new value (their release may run Python code).
    std::swap(tree.tid, fresh.tid);
    std::swap(tree.tag, fresh.tag);
    tree.mode = fresh.mode;
    tree.count = fresh.count;
    tree.depth = fresh.depth;
    tree.monotonic = fresh.monotonic;
    tree.zin_threshold = fresh.zin_threshold;
    std::swap(tree.extra, fresh.extra);
    std::swap(tree.root, fresh.root);
}

}  // namespace varbo
