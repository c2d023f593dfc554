/*
 * Decides whether two trees are equal by comparing their plain fields first and then the texts of
 * their extras and nodes. The cheap tests come first, so most of the cost is spared when a field
 * differs. The stack of open nodes takes no part.
 */
#include "codec/equality.h"

#include "codec/dict_text.h"
#include "codec/encode.h"

namespace varbo {

namespace {

void dict_display(TextBuffer &text, const PyRef &dict) {
    // A missing dictionary adds no text, so it differs from an empty one, which displays as "{}".
    if (dict) append_dict_str(text, dict.get());
}

void root_text(TextBuffer &text, const Tree &t) {
    NodePtr root = t.root;  // held: the displays may run Python code that replaces it
    append_node_text(text, root);
}

}  // namespace

bool trees_equal(const Tree &a, const Tree &b) {
    if (a.tid != b.tid) return false;
    if (a.tag != b.tag) return false;
    if (a.mode != b.mode) return false;
    if (a.count != b.count) return false;
    if (a.depth != b.depth) return false;
    if (a.monotonic != b.monotonic) return false;
    if (!(a.zin_threshold == b.zin_threshold)) return false;
    {
        // These copies hold both dictionaries while their displays may run Python code. Comparing
        // displays is stricter than dict equality: {'a': 1} differs from {'a': 1.0}, and so do
        // equal entries inserted in another order.
        PyRef ea = a.extra, eb = b.extra;
        TextBuffer ta, tb;
        dict_display(ta, ea);
        dict_display(tb, eb);
        if (ta.view() != tb.view()) return false;
    }
    // Node texts include nid, so trees of the same shape and values but with different node ids
    // are unequal.
    TextBuffer ta, tb;
    root_text(ta, a);
    root_text(tb, b);
    return ta.view() == tb.view();
}

}  // namespace varbo
