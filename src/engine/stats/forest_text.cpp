/*
 * Writes a statistics record as text and reads it back. Both directions depend on one order of
 * twelve fields: eight integers, two flags, the template and a last flag. A change to the order on
 * one side needs the same change on the other.
 */
#include "stats/forest_text.h"

#include <stdexcept>
#include <string_view>

#include "text/field_split.h"
#include "codec/fields.h"
#include "text/number_read.h"
#include "text/number_text.h"

namespace varbo {

namespace {

// Between the fields after "f1^": U+1F183.
constexpr std::string_view separator = "\xF0\x9F\x86\x83";

}  // namespace

PyRef serialize_forest(const ForestStats &s) {
    TextBuffer out;
    out.append("f1^", 3);
    const int64_t counters[] = {s.init_time_us, s.dio_bytes_r, s.dio_bytes_w, s.sio_bytes_r,
                                s.sio_bytes_w,  s.nio_bytes_r, s.nio_bytes_w, s.overhead_us};
    for (int64_t v : counters) {
        out.commit(write_int(out.reserve(max_number_chars), v));
        out.append(separator);
    }
    out.push(s.enabled ? '1' : '0');
    out.append(separator);
    out.push(s.attach_timestamp ? '1' : '0');
    out.append(separator);
    append_text_field(out, s.varbo_tpl);
    out.append(separator);
    // The last field has no separator after it: twelve fields, eleven separators.
    out.push(s.fast_fail ? '1' : '0');
    return to_str(out);
}

ForestStats deserialize_forest(PyObject *text) {
    static constexpr const char *missing = "forest text has fewer than twelve fields";
    ForestStats s;
    Fields parts, g;
    split_fields(utf8_of(text), "^", 1, parts);
    // Must come before parts[1] is read; a text such as "abc" yields one part and is refused here.
    if (parts.size() < 2) throw std::invalid_argument("forest text has no '^'");
    split_fields(parts[1], separator, unlimited_cuts, g, 12);
    // Replaces the time stamped by the constructor, so the record keeps the creation time from the
    // text.
    s.init_time_us = read_stoll(field_at(g, 0, missing));
    s.dio_bytes_r = read_stoll(field_at(g, 1, missing));
    s.dio_bytes_w = read_stoll(field_at(g, 2, missing));
    s.sio_bytes_r = read_stoll(field_at(g, 3, missing));
    s.sio_bytes_w = read_stoll(field_at(g, 4, missing));
    s.nio_bytes_r = read_stoll(field_at(g, 5, missing));
    s.nio_bytes_w = read_stoll(field_at(g, 6, missing));
    s.overhead_us = read_stoll(field_at(g, 7, missing));
    // Flags are read as integers, so 2 counts as true just as 1 does.
    s.enabled = read_stoi(field_at(g, 8, missing)) != 0;
    s.attach_timestamp = read_stoi(field_at(g, 9, missing)) != 0;
    s.varbo_tpl.assign(field_at(g, 10, missing));
    s.fast_fail = read_stoi(field_at(g, 11, missing)) != 0;
    return s;
}

}  // namespace varbo
