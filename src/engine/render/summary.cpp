/*
 * Builds one-line texts for a tree and a node through format_text, with sizes cast to long to
 * match %ld.
 */
#include "render/summary.h"

#include "render/format_text.h"

namespace varbo {

namespace {

long dict_size(const PyRef &d) { return d ? static_cast<long>(PyDict_GET_SIZE(d.get())) : 0; }

}  // namespace

std::string tree_summary(const Tree &t) {
    return format_text("(\xF0\x9F\x8C\xB3 id=%s,c=%d,x=%ld,d=%u,m=%d,o=%d)", t.tid.c_str(), t.count,
                       dict_size(t.extra), t.depth, t.mode, t.monotonic ? 1 : 0);
}

std::string node_summary(const Node &n) {
    const double span = n.end - n.start;
    // A zero span prints the name alone, even for a node with children. Two equal infinities
    // subtract to NaN, which is not 0, so they take the longer form.
    if (span == 0.0) return format_text("[\xF0\x9F\x94\xB5 n=%s]", n.name().c_str());
    const char *pattern = n.nodes.empty() ? "[\xF0\x9F\x8D\x81 n=%s,s=%.2f,e=%.2f,x=%ld,c=%ld]"
                                          : "[\xF0\x9F\x9F\xA2 n=%s,s=%.2f,e=%.2f,x=%ld,c=%ld]";
    return format_text(pattern, n.name().c_str(), n.start, n.end, dict_size(n.extra),
                       static_cast<long>(n.nodes.size()));
}

}  // namespace varbo
