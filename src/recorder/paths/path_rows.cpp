/*
 * Turns call-path rows and number columns into text, and reads both row forms back. Each writer
 * builds an item in a fixed stack buffer and appends it to one reserved string. The compact form
 * takes two steps: compact_fields must fill the table's `up` and `own_self` before
 * compact_rows_text can write anything. Writer and reader share own_parts, so a self time left out
 * of a row is worked out again by the same subtractions in the same order and comes back bit for
 * bit. Both parsers keep the path down to the last row as a stack, which is how they check or
 * rebuild parents.
 */
#include "paths/path_rows.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "text/number_text.h"

namespace varbo::rec {

namespace {

// Reads one number that must be followed directly by `after`, and moves `at` past both only on
// success. from_chars skips no blanks, so a doubled space fails, and so does a last line without
// its newline, because next == end is refused.
template <class T>
bool field(const char *&at, const char *end, char after, T &value) {
    const auto [next, ec] = std::from_chars(at, end, value);
    if (ec != std::errc() || next == end || *next != after) return false;
    at = next + 1;
    return true;
}

// A time as whole ticks when it is one (see compact_rows_text), else as repr.
char *write_time(char *out, double x, double ticks) noexcept {
    if (ticks > 0.0) {
        const double scaled = x * ticks;
        // False for nan and inf as well, which llround could not turn into a number; they go on to
        // their repr.
        if (std::fabs(scaled) < 9.0e15) {  // exact as a double and as an int64
            const int64_t whole = std::llround(scaled);
            const double back = static_cast<double>(whole) / ticks;
            // Bits are compared, not values: -0.0 would give 0 and read back as 0.0, so it keeps
            // its repr.
            if (std::memcmp(&back, &x, sizeof x) == 0) return write_int(out, whole);
        }
    }
    return write_double(out, x);
}

// A time ending in `after` (' ' or '\n'), whole ticks or a repr; moves past it.
bool read_time(const char *&at, const char *end, double ticks, double &value, char &after) {
    if (ticks > 0.0) {
        int64_t whole;
        const auto [next, ec] = std::from_chars(at, end, whole);
        // The integer parse of a repr such as "2.5" stops at the ".", which is no separator, so
        // the time is read again from `at` as a double. That is why `at` must not move before this
        // test.
        if (ec == std::errc() && next != end && (*next == ' ' || *next == '\n')) {
            value = static_cast<double>(whole) / ticks;
            after = *next;
            at = next + 1;
            return true;
        }
    }
    const auto [next, ec] = std::from_chars(at, end, value);
    if (ec != std::errc() || next == end || (*next != ' ' && *next != '\n')) return false;
    after = *next;
    at = next + 1;
    return true;
}

}  // namespace

std::string path_rows_text(const std::vector<int64_t> &parent, const std::vector<int64_t> &func,
                           const std::vector<uint64_t> &calls, const std::vector<double> &total,
                           const std::vector<double> &self_time) {
    // The shortest column sets the number of rows, so uneven columns are never read past their
    // end.
    const size_t n = std::min({parent.size(), func.size(), calls.size(), total.size(), self_time.size()});
    std::string out;
    out.reserve(n * 48);
    char line[5 * max_number_chars + 8];
    for (size_t i = 0; i < n; ++i) {
        char *p = write_int(line, parent[i]);
        *p++ = ' ';
        p = write_int(p, func[i]);
        *p++ = ' ';
        p = write_uint(p, calls[i]);
        *p++ = ' ';
        p = write_double(p, total[i]);
        *p++ = ' ';
        p = write_double(p, self_time[i]);
        *p++ = '\n';
        out.append(line, p);
    }
    return out;
}

std::string path_rows_text(const PathTable &table, size_t start, size_t stop) {
    stop = std::min(stop, table.size());
    std::string out;
    // Tested before the reserve, where stop - start would wrap around for a start beyond the last
    // row.
    if (start >= stop) return out;
    out.reserve((stop - start) * 48);
    char line[5 * max_number_chars + 8];
    for (size_t i = start; i < stop; ++i) {
        char *p = write_int(line, table.parent[i]);
        *p++ = ' ';
        p = write_int(p, table.func[i]);
        *p++ = ' ';
        p = write_uint(p, table.calls[i]);
        *p++ = ' ';
        p = write_double(p, table.total[i]);
        *p++ = ' ';
        p = write_double(p, table.self_time[i]);
        *p++ = '\n';
        out.append(line, p);
    }
    return out;
}

std::string cpu_rows_text(const PathTable &table, size_t start, size_t stop, double ticks) {
    // An untimed table has an empty `cpu`, so it gives an empty text.
    stop = std::min(stop, table.cpu.size());
    std::string out;
    if (start >= stop) return out;
    out.reserve((stop - start) * 24);
    char line[max_number_chars + 2];
    for (size_t i = start; i < stop; ++i) {
        char *p = write_time(line, table.cpu[i], ticks);
        *p++ = '\n';
        out.append(line, p);
    }
    return out;
}

namespace {

// Each row's total less its children's totals, never below 0: the children
// taken from the last row back.
std::vector<double> own_parts(const std::vector<int64_t> &parent, const std::vector<double> &total) {
    std::vector<double> own(total);
    // Each row takes its full total, not its own part, from its direct parent, so deeper rows are
    // not subtracted twice: a chain with totals 10, 6 and 2 leaves 4, 4 and 2. The order matters
    // too, as floating-point differences depend on it.
    for (size_t i = own.size(); i-- > 0;)
        if (parent[i] >= 0) own[static_cast<size_t>(parent[i])] -= total[i];
    for (double &s : own)
        if (!(s > 0.0)) s = 0.0;
    return own;
}

// Unlike ==, this tells 0.0 from -0.0 and finds a nan equal to its own copy, so a self time is
// left out only where the reader gets the very same double.
bool same_bits(double a, double b) noexcept {
    uint64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

}  // namespace

// Pops the path until the row's parent is on top and counts the pops. Parents -1, 0, 1, 0 give
// `up` 0, 0, 0, 2: the last row drops rows 2 and 1 to get back to row 0.
bool compact_fields(PathTable &t) {
    const size_t n = t.size();
    std::vector<uint32_t> up(n);
    std::vector<int64_t> path;  // the rows from the top down to the row before
    for (size_t i = 0; i < n; ++i) {
        const int64_t p = t.parent[i];
        uint32_t levels = 0;
        while (!path.empty() && path.back() != p) {
            path.pop_back();
            ++levels;
        }
        // A parent that is not on the path empties it, which is right only for -1. The table is
        // still unchanged when this returns.
        if (p != -1 && path.empty()) return false;
        up[i] = levels;
        path.push_back(static_cast<int64_t>(i));
    }
    // Needs the check above: every parent is now known to be -1 or an earlier row, so it is a
    // valid index.
    const std::vector<double> own = own_parts(t.parent, t.total);
    t.own_self.assign(n, false);
    for (size_t i = 0; i < n; ++i) t.own_self[i] = same_bits(own[i], t.self_time[i]);
    t.up = std::move(up);
    return true;
}

std::string compact_rows_text(const PathTable &t, size_t start, size_t stop, double ticks) {
    // Bounded by `up` as well, so a table that compact_fields has not filled gives an empty text
    // instead of a read out of range.
    stop = std::min({stop, t.size(), t.up.size()});
    std::string out;
    if (start >= stop) return out;
    out.reserve((stop - start) * 24);
    char line[5 * max_number_chars + 8];
    for (size_t i = start; i < stop; ++i) {
        char *p = write_uint(line, t.up[i]);
        *p++ = ' ';
        p = write_int(p, t.func[i]);
        *p++ = ' ';
        p = write_uint(p, t.calls[i]);
        *p++ = ' ';
        p = write_time(p, t.total[i], ticks);
        // Without a self time the line ends right after the total, and that newline is what tells
        // the reader to work it out.
        if (!t.own_self[i]) {
            *p++ = ' ';
            p = write_time(p, t.self_time[i], ticks);
        }
        *p++ = '\n';
        out.append(line, p);
    }
    return out;
}

// `rows` must come in empty, since parents and `own` are counted from this call's first row. After
// a false it still holds the rows read before the bad line.
bool parse_compact_rows(std::string_view text, size_t names, PathRows &rows, double ticks) {
    const char *at = text.data();
    const char *end = at + text.size();
    std::vector<int64_t> path;  // the rows from the top down to the last one
    std::vector<bool> own;      // per row: whether its self time is its own part
    while (at < end) {
        uint64_t up, calls;
        int64_t func;
        double total, self = 0.0;
        if (!field(at, end, ' ', up) || !field(at, end, ' ', func) || !field(at, end, ' ', calls))
            return false;
        char after;
        if (!read_time(at, end, ticks, total, after)) return false;
        const bool given = after == ' ';
        if (given && (!read_time(at, end, ticks, self, after) || after != '\n')) return false;
        // `up` has to be checked before the resize below, whose unsigned subtraction would wrap. A
        // negative `func` is refused before the cast makes it a large number.
        if (up > path.size() || func < 0 || static_cast<uint64_t>(func) >= names) return false;
        // With the path 0, 1, 2 and `up` 2, only row 0 stays and becomes the parent.
        path.resize(path.size() - up);
        rows.parent.push_back(path.empty() ? -1 : path.back());
        path.push_back(static_cast<int64_t>(rows.func.size()));
        rows.func.push_back(func);
        rows.calls.push_back(calls);
        rows.total.push_back(total);
        rows.self_time.push_back(self);
        own.push_back(!given);
    }
    // Has to wait for the last row, because a row's children come after it.
    const std::vector<double> parts = own_parts(rows.parent, rows.total);
    for (size_t i = 0; i < own.size(); ++i)
        if (own[i]) rows.self_time[i] = parts[i];
    return true;
}

namespace {

// Whole numbers comma-separated, `per` bytes reserved a number.
template <class T>
std::string whole_json(const std::vector<T> &values, size_t per, char *(*write)(char *, T) noexcept) {
    // No brackets are added, and an empty column gives an empty string.
    std::string out;
    out.reserve(values.size() * per);
    char item[max_number_chars + 2];
    for (size_t i = 0; i < values.size(); ++i) {
        char *p = item;
        if (i) *p++ = ',';
        p = write(p, values[i]);
        out.append(item, p);
    }
    return out;
}

}  // namespace

std::string ints_json(const std::vector<int64_t> &values) { return whole_json(values, 8, write_int); }

std::string uints_json(const std::vector<uint64_t> &values) { return whole_json(values, 4, write_uint); }

std::string numbers_json(const std::vector<double> &values) {
    std::string out;
    out.reserve(values.size() * 12);
    // Six significant digits take at most 13 characters, as in "-1.23457e-308", so to_chars has
    // room enough and its error code is not needed.
    char item[48];
    for (size_t i = 0; i < values.size(); ++i) {
        char *p = item;
        if (i) *p++ = ',';
        double x = values[i];
        if (std::isfinite(x)) {
            // As printf's "%.6g" (and Python's "{:.6g}") writes it.
            p = std::to_chars(p, item + sizeof item, x, std::chars_format::general, 6).ptr;
        } else {
            *p++ = '0';  // inf and nan are not JSON
        }
        out.append(item, p);
    }
    return out;
}

std::string timeline_json(const std::vector<int64_t> &depth, const std::vector<int64_t> &path,
                          const std::vector<double> &start, const std::vector<double> &end) {
    const size_t n = std::min({depth.size(), path.size(), start.size(), end.size()});
    std::string out;
    out.reserve(n * 40 + 2);
    out += '[';
    // Four numbers, two brackets, three inner commas and the comma before the entry.
    char entry[4 * max_number_chars + 8];
    for (size_t i = 0; i < n; ++i) {
        char *p = entry;
        if (i) *p++ = ',';
        *p++ = '[';
        p = write_int(p, depth[i]);
        *p++ = ',';
        p = write_int(p, path[i]);
        *p++ = ',';
        p = write_double(p, start[i]);
        *p++ = ',';
        p = write_double(p, end[i]);
        *p++ = ']';
        out.append(entry, p);
    }
    out += ']';
    return out;
}


// Here too `rows` must be empty at the start, because the parents in the text count from its first
// line.
bool parse_path_rows(std::string_view text, size_t names, PathRows &rows) {
    const char *at = text.data();
    const char *end = at + text.size();
    std::vector<int64_t> path;  // the rows from the top down to the last one
    while (at < end) {
        int64_t parent, func;
        uint64_t calls;
        double total, self;
        if (!field(at, end, ' ', parent) || !field(at, end, ' ', func) || !field(at, end, ' ', calls) ||
            !field(at, end, ' ', total) || !field(at, end, '\n', self))
            return false;
        while (!path.empty() && path.back() != parent) path.pop_back();
        // The loop above stops at the parent or empties the path, so an empty path with a parent
        // other than -1 means the row is out of pre-order.
        if ((parent != -1 && path.empty()) || func < 0 || static_cast<uint64_t>(func) >= names) return false;
        path.push_back(static_cast<int64_t>(rows.parent.size()));
        rows.parent.push_back(parent);
        rows.func.push_back(func);
        rows.calls.push_back(calls);
        rows.total.push_back(total);
        rows.self_time.push_back(self);
    }
    return true;
}

}  // namespace varbo::rec
