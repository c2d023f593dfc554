/*
 * Compares two trees by value, cheapest checks first: plain fields, then the display text of the
 * extras, then the serialized text of the roots. Python code can run only in the last two steps.
 */
#include "core/equality.h"

#include <string>

#include "pickle/dict_text.h"
#include "pickle/encode.h"

namespace varbo {

namespace {

std::string dict_display(const PyRef &dict) {
    std::string text;
    // No dictionary gives empty text, so two missing extras compare equal.
    if (dict) append_dict_str(text, dict.get());
    return text;
}

std::string root_text(const Tree &t) {
    std::string text;
    NodePtr root = t.root;  // held: the displays may run Python code that replaces it
    append_node_text(text, root);
    return text;
}

}  // namespace

bool trees_equal(const Tree &a, const Tree &b) {
    if (a.tid != b.tid) return false;
    if (a.tag != b.tag) return false;
    if (a.mode != b.mode) return false;
    if (a.count != b.count) return false;
    if (a.depth != b.depth) return false;
    if (a.monotonic != b.monotonic) return false;
    // A NaN threshold makes a tree unequal even to itself.
    if (!(a.zin_threshold == b.zin_threshold)) return false;
    {
        PyRef ea = a.extra, eb = b.extra;
        if (dict_display(ea) != dict_display(eb)) return false;
    }
    return root_text(a) == root_text(b);
}

}  // namespace varbo
