// The one writer of the tree text's header and elements, used by the
// engine's serializer (codec/encode.cpp) and by the recorder
// (stream/tree_text_writer.cpp): the tree text is their only contract.
//
//   t1^{tid},{tag},{mode},{count},{depth},{monotonic: 1 or 0},{zin_threshold},{extra}%n1*{root}
//
// where an element is "[{name},{start},{end},{nid}${extra}", its children and
// "]", and an extra field is "0#" for no entries, otherwise the display's
// length in characters, "#" and the display. A node text is "n1*" and its
// root element.
//
// Plain C++: checking that the text fields are UTF-8 and making an extra's
// display are the callers' part. `Out` is a TextBuffer, or anything with its
// reserve, commit, append and push.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "text/number_text.h"

namespace varbo {

struct TreeTextHead {
    std::string_view tid;
    std::string_view tag;
    int64_t mode = 0;
    int64_t count = 0;
    uint64_t depth = 1;
    bool monotonic = true;
    double zin_threshold = 1e-7;
};

// The header up to its extra field: "t1^{tid},{tag},{mode},...,{zin_threshold},".
template <class Out>
void write_tree_head(Out &out, const TreeTextHead &h) {
    out.append(std::string_view("t1^", 3));
    out.append(h.tid);
    out.push(',');
    out.append(h.tag);
    char *p = out.reserve(4 * max_number_chars + 8);
    *p++ = ',';
    p = write_int(p, h.mode);
    *p++ = ',';
    p = write_int(p, h.count);
    *p++ = ',';
    p = write_uint(p, h.depth);
    *p++ = ',';
    *p++ = h.monotonic ? '1' : '0';
    *p++ = ',';
    p = write_double(p, h.zin_threshold);
    *p++ = ',';
    out.commit(p);
}

// An extra field: "0#" when `display` is empty, else "{chars}#{display}"
// (`chars` the display's length in characters).
template <class Out>
void write_extra_field(Out &out, std::string_view display, size_t chars) {
    if (display.empty()) {
        out.append(std::string_view("0#", 2));
        return;
    }
    char *p = out.reserve(max_number_chars + 1 + display.size());
    p = write_uint(p, chars);
    *p++ = '#';
    std::memcpy(p, display.data(), display.size());
    out.commit(p + display.size());
}

// Between the header and the root: the end of the header and the start of
// the node text.
template <class Out>
void write_tree_root_mark(Out &out) {
    out.push('%');
}

// A node text's start, followed by its root element.
template <class Out>
void write_node_text_mark(Out &out) {
    out.append(std::string_view("n1*", 3));
}

// Room an element's opening takes at most besides its name.
inline constexpr size_t element_room = 3 * max_number_chars + 5;

// Writes "[{name},{start},{end},{nid}$" at `p` (room for name.size() +
// element_room bytes) and returns its end; the extra field follows. The times
// are written by `start(p)` and `end(p)`, which return the end of what they
// wrote (write_double, or a faster form of the same digits).
template <class Start, class End>
char *write_element_head(char *p, std::string_view name, Start &&start, End &&end, uint64_t nid) {
    *p++ = '[';
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    *p++ = ',';
    p = start(p);
    *p++ = ',';
    p = end(p);
    *p++ = ',';
    p = write_uint(p, nid);
    *p++ = '$';
    return p;
}

// Closes `n` elements at `p` and returns the end.
inline char *write_element_ends(char *p, size_t n) noexcept {
    std::memset(p, ']', n);
    return p + n;
}

template <class Out>
void close_elements(Out &out, size_t n) {
    out.commit(write_element_ends(out.reserve(n), n));
}

}  // namespace varbo
