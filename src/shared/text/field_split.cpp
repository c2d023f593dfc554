/*
 * Cuts a text into views in one pass from left to right, with separate caps on the cuts and on the
 * fields.
 */
#include "text/field_split.h"

namespace varbo {

void split_fields(std::string_view text, std::string_view delim, int limit,
                  std::vector<std::string_view> &out, size_t max_fields) {
    out.clear();
    if (text.empty() || max_fields == 0) return;
    std::string_view rest = text;
    int cuts = 0;
    while (true) {
        const size_t at = rest.find(delim);
        if (at == std::string_view::npos) {
            out.push_back(rest);
            return;
        }
        out.push_back(rest.substr(0, at));
        // Checked before the remainder is stored, so with a cap of 2 "a,b,c" gives "a" and "b" and
        // drops "c".
        if (out.size() >= max_fields) return;
        rest = rest.substr(at + delim.size());
        if (rest.empty()) {
            out.push_back(rest);
            return;
        }
        if (++cuts >= limit) {
            out.push_back(rest);
            return;
        }
    }
}

}  // namespace varbo
