/*
 * Streams intervals as nested tree text. The constructor writes the header and opens a root
 * element. Each interval() call closes the elements that cannot contain the new one, then writes
 * its own and leaves it open for possible children. finish() closes whatever is still open, so it
 * comes last. The depth of the latest interval is carried between calls in open_.
 */
#include "stream/tree_text_writer.h"

#include <cstring>

#include "text/number_text.h"

namespace varbo::rec {

namespace {

size_t code_points(std::string_view s) noexcept {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

TreeTextWriter::TreeTextWriter(OutText &out, const NameTable &names, const TreeHeader &h, TickText ticks)
    : out_(out), names_(names), ticks_(ticks) {
    out_.append("t1^");
    out_.append(h.tid);
    out_.append(",,");
    char *p = out_.reserve(4 * max_number_chars + 8);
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
    out_.commit(p);
    extra_field(h.extra);
    out_.append("%n1*[None,inf,inf,0$0#");
}

void TreeTextWriter::extra_field(std::string_view display) {
    if (display.empty()) {
        out_.append("0#");
        return;
    }
    char *p = out_.reserve(max_number_chars + 1);
    p = write_uint(p, code_points(display));
    *p++ = '#';
    out_.commit(p);
    out_.append(display);
}

void TreeTextWriter::interval(const Interval &iv) {
    const std::string &name = names_[iv.name];
    // Going from depth 3 to depth 2 closes two elements, the one at 3 and its parent at 2; going
    // from 2 to 3 closes none.
    uint32_t closing = open_ >= iv.depth ? open_ - iv.depth + 1 : 0;
    char *p = out_.reserve(closing + name.size() + 2 * max_number_chars + 16);
    std::memset(p, ']', closing);
    p += closing;
    *p++ = '[';
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    *p++ = ',';
    // A negative tick count selects plain formatting of the double.
    p = iv.start_ticks >= 0 ? ticks_.write(p, iv.start_ticks, iv.start) : write_double(p, iv.start);
    *p++ = ',';
    p = iv.end_ticks >= 0 ? ticks_.write(p, iv.end_ticks, iv.end) : write_double(p, iv.end);
    std::memcpy(p, ",0$", 3);
    p += 3;
    out_.commit(p);
    extra_field(iv.extra);
    open_ = iv.depth;
}

void TreeTextWriter::finish() {
    // One more than open_, for the root element opened by the constructor.
    char *p = out_.reserve(open_ + 1);
    std::memset(p, ']', open_ + 1);
    out_.commit(p + open_ + 1);
    open_ = 0;
}

}  // namespace varbo::rec
