/*
 * Writes a tree text front to back: the constructor puts out the header and opens a virtual root,
 * interval() adds elements in pre-order, and finish() must come last to close what is open.
 */
#include "stream/tree_text_writer.h"

#include <limits>

#include "text/number_text.h"
#include "text/tree_text.h"
#include "text/utf8_text.h"

namespace varbo::rec {

TreeTextWriter::TreeTextWriter(OutText &out, const NameTable &names, const TreeHeader &h, TickText ticks)
    : out_(out), names_(names), ticks_(ticks) {
    write_tree_head(out_, TreeTextHead{h.tid, std::string_view(), h.mode, h.count, h.depth, h.monotonic,
                                       h.zin_threshold});
    extra_field(h.extra);
    write_tree_root_mark(out_);
    // A virtual root holds the top-level intervals.
    write_node_text_mark(out_);
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The 4 is the length of "None", the virtual root's name.
    char *p = out_.reserve(4 + element_room);
    p = write_element_head(
        p, "None", [](char *w) { return write_double(w, inf); }, [](char *w) { return write_double(w, inf); },
        0);
    out_.commit(p);
    extra_field(std::string_view());
}

void TreeTextWriter::extra_field(std::string_view display) {
    // The length goes in characters, not bytes, as read_tree_text counts it.
    write_extra_field(out_, display, utf8_length(display));
}

void TreeTextWriter::interval(const Interval &iv) {
    const std::string &name = names_[iv.name];
    // Pre-order leaves closing to the next element: after depth 3, one at depth 2 first closes 3 -
    // 2 + 1 = 2, while one at depth 4 closes none.
    uint32_t closing = open_ >= iv.depth ? open_ - iv.depth + 1 : 0;
    char *p = out_.reserve(closing + name.size() + element_room);
    p = write_element_ends(p, closing);
    p = write_element_head(
        p, name,
        [&](char *w) { return iv.start_ticks >= 0 ? ticks_.write(w, iv.start_ticks, iv.start) : write_double(w, iv.start); },
        [&](char *w) { return iv.end_ticks >= 0 ? ticks_.write(w, iv.end_ticks, iv.end) : write_double(w, iv.end); },
        0);
    out_.commit(p);
    extra_field(iv.extra);
    open_ = iv.depth;
}

void TreeTextWriter::finish() {
    // One more than the open depth, for the virtual root.
    close_elements(out_, open_ + 1);
    open_ = 0;
}

}  // namespace varbo::rec
