#include "render/dot.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/virtual_node.h"
#include "render/format_text.h"

namespace varbo {

namespace {

// A leaf must exceed this span (-2^31) to be highlighted.
constexpr double initial_longest_span = -2147483648.0;

constexpr std::string_view virtual_root_line =
    "\t\"+\" [shape=\"doublecircle\" color=\"orange\" style=\"filled\" fillcolor=\"green\"]";

// Names go out as C strings would: up to their first NUL.
std::string_view up_to_nul(std::string_view name) {
    const size_t nul = name.find('\0');
    return nul == std::string_view::npos ? name : name.substr(0, nul);
}

// Appends `text`, putting a backslash before every byte for which `special`
// holds; ordinary runs are copied in one piece.
template <class Special>
void append_escaped(std::string &out, std::string_view text, Special special) {
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!special(text[i])) continue;
        out.append(text, run, i - run);
        out += '\\';
        run = i;
    }
    out.append(text, run, std::string_view::npos);
}

// Inside a quoted DOT identifier only the quote and the backslash itself need
// a backslash; doubling backslashes keeps distinct names distinct.
void append_quoted_id(std::string &out, std::string_view name) {
    out += '"';
    append_escaped(out, up_to_nul(name), [](char c) { return c == '"' || c == '\\'; });
    out += '"';
}

// A record label also gives braces, bars and angle brackets a meaning.
void append_record_text(std::string &out, std::string_view name) {
    append_escaped(out, up_to_nul(name), [](char c) {
        switch (c) {
        case '"': case '\\': case '{': case '}': case '|': case '<': case '>':
            return true;
        default:
            return false;
        }
    });
}

// The hierarchy as seen by name: distinct names in first-met order, and the
// (parent name, child name) pairs in the order a pre-order walk meets them.
struct NameGraph {
    std::vector<std::string_view> names;
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    uint32_t longest_leaf = 0;  // index into names; starts as the root's name
    double longest_span = initial_longest_span;
};

class Collector {
public:
    explicit Collector(NameGraph &graph) : g_(graph) {}

    // Iterative pre-order walk: the hierarchy may be millions of levels deep.
    // Nothing here calls back into Python, so the records cannot change
    // underneath; the caller holds the root.
    void walk(const Node &root) {
        visit(root);
        while (!stack_.empty()) {
            Frame &top = stack_.back();
            if (top.next == top.node->nodes.size()) {
                stack_.pop_back();
                continue;
            }
            const Node &child = *top.node->nodes[top.next++];
            const uint32_t parent = top.name;  // `top` dies if visit grows the stack
            g_.edges.emplace_back(parent, visit(child));
        }
    }

private:
    struct Frame {
        const Node *node;
        uint32_t name;
        size_t next;
    };

    uint32_t visit(const Node &node) {
        const uint32_t id = intern(node.name());
        if (node.nodes.empty()) {
            const double span = node.span();
            if (span > g_.longest_span) {  // a tie keeps the first; NaN never wins
                g_.longest_span = span;
                g_.longest_leaf = id;
            }
        } else {
            stack_.push_back({&node, id, 0});
        }
        return id;
    }

    uint32_t intern(std::string_view name) {
        const auto [it, added] = index_.try_emplace(name, static_cast<uint32_t>(g_.names.size()));
        if (added) g_.names.push_back(name);
        return it->second;
    }

    NameGraph &g_;
    std::unordered_map<std::string_view, uint32_t> index_;
    std::vector<Frame> stack_;
};

void append_node_lines(std::string &out, const NameGraph &g,
                       const std::vector<std::string> &quoted) {
    for (uint32_t id = 0; id < g.names.size(); ++id) {
        if (named_as_virtual_node(g.names[id])) {
            out += virtual_root_line;
        } else {
            out += '\t';
            out += quoted[id];
            if (id == g.longest_leaf) {
                out += "[shape=record color=green style=filled fillcolor=yellow label=\"";
                append_record_text(out, g.names[id]);
                append_format(out, " | %.6f \"]", g.longest_span);
            }
        }
        out += ";\n";
    }
}

// Edges grouped by parent name, groups in the order their first edge was met,
// each group in the order met. Every edge line is a parent's head ("\t<from> -> ")
// and a child's tail ("<name>;\n"), both made once per name and copied into
// space sized in advance.
void append_edge_lines(std::string &out, const NameGraph &g,
                       const std::vector<std::string> &quoted) {
    const size_t names = g.names.size();
    std::vector<std::string> head(names), tail(names);
    for (size_t id = 0; id < names; ++id) {
        head[id] = '\t';
        head[id] += named_as_virtual_node(g.names[id]) ? std::string_view("\"+\"") : quoted[id];
        head[id] += " -> ";
        tail[id] = quoted[id];
        tail[id] += ";\n";
    }

    constexpr uint32_t no_group = UINT32_MAX;
    std::vector<uint32_t> group_of(names, no_group);
    std::vector<uint32_t> parent_of_group;
    std::vector<size_t> group_start;
    size_t size = 0;
    for (const auto &[parent, child] : g.edges) {
        uint32_t &group = group_of[parent];
        if (group == no_group) {
            group = static_cast<uint32_t>(parent_of_group.size());
            parent_of_group.push_back(parent);
            group_start.push_back(0);
        }
        ++group_start[group];
        size += head[parent].size() + tail[child].size();
    }
    size_t offset = 0;
    for (size_t &start : group_start) offset += std::exchange(start, offset);

    std::vector<uint32_t> children(g.edges.size());
    std::vector<size_t> fill = group_start;
    for (const auto &[parent, child] : g.edges) children[fill[group_of[parent]]++] = child;

    const size_t old = out.size();
    out.resize(old + size);
    char *w = out.data() + old;
    auto put = [&w](const std::string &piece) {
        std::memcpy(w, piece.data(), piece.size());
        w += piece.size();
    };
    for (size_t group = 0; group < parent_of_group.size(); ++group) {
        const std::string &from = head[parent_of_group[group]];
        const size_t end = group + 1 < group_start.size() ? group_start[group + 1] : children.size();
        for (size_t i = group_start[group]; i < end; ++i) {
            put(from);
            put(tail[children[i]]);
        }
    }
}

}  // namespace

std::string to_dot_string(const Tree &tree, const std::string &node_shape) {
    std::string out = "digraph tree{\n";
    append_format(out,
                  "\tnode [shape=%s margin=0 fontcolor=blue fontsize=9 width=0.5 style=filled]\n"
                  "\tedge [fontsize=8]\n\trankdir=LR\n\n",
                  node_shape.c_str());

    // A tree whose root was set to None has nothing to draw.
    const NodePtr root = tree.root;
    if (!root) {
        out += '}';
        return out;
    }

    NameGraph graph;
    Collector(graph).walk(*root);

    // Each distinct name is escaped once; every line reuses the quoted text.
    std::vector<std::string> quoted(graph.names.size());
    for (size_t id = 0; id < graph.names.size(); ++id) append_quoted_id(quoted[id], graph.names[id]);

    append_node_lines(out, graph, quoted);
    append_edge_lines(out, graph, quoted);
    out += '}';
    return out;
}

}  // namespace varbo
