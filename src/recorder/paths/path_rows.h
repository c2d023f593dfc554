// The call-path rows of a path summary (summary.vpaths) as text, one line a
// path: "parent func calls total self", the times as Python's repr writes
// them, so that the summary reads back to the same values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "paths/path_table.h"

namespace varbo::rec {

std::string path_rows_text(const std::vector<int64_t> &parent, const std::vector<int64_t> &func,
                           const std::vector<uint64_t> &calls, const std::vector<double> &total,
                           const std::vector<double> &self_time);

// The rows [start, stop) of a table, as path_rows_text writes them.
std::string path_rows_text(const PathTable &table, size_t start, size_t stop);

// The CPU times [start, stop) of a timed table, one a line as repr writes them
// (or as whole ticks, see compact_rows_text).
std::string cpu_rows_text(const PathTable &table, size_t start, size_t stop, double ticks = 0.0);

// The compact rows of a summary: "up func calls total" and " self" only
// where it is not the row's own part, `up` how many levels above the row
// before the parent is (0: that row; the whole path to it: the top level).
// compact_fields fills the table's `up` and `own_self` (false when the
// rows are not in pre-order); compact_rows_text writes rows [start, stop).
// With `ticks` (clock ticks per unit, above 0), a time that is a whole
// number of ticks (that number divided by `ticks` gives it back bit for
// bit) is written as that number: "230" for 2.3e-07 s of nanosecond
// ticks. Any other time keeps its repr, which always holds a ".", an "e"
// or is "inf" or "nan", so a reader tells the two apart.
bool compact_fields(PathTable &table);
std::string compact_rows_text(const PathTable &table, size_t start, size_t stop,
                              double ticks = 0.0);

// Numbers as a page's JSON arrays hold them, comma-separated: integers as
// they are; times with six significant digits ("%.6g"), "0" for one that
// is not finite.
std::string ints_json(const std::vector<int64_t> &values);
std::string uints_json(const std::vector<uint64_t> &values);
std::string numbers_json(const std::vector<double> &values);

// A timeline's entries (depth, path, start, end) as a JSON array of
// arrays, the times as repr writes them.
std::string timeline_json(const std::vector<int64_t> &depth, const std::vector<int64_t> &path,
                          const std::vector<double> &start, const std::vector<double> &end);

struct PathRows {
    std::vector<int64_t> parent, func;
    std::vector<uint64_t> calls;
    std::vector<double> total, self_time;
};

// Reads rows as path_rows_text writes them, one a line, checking that
// they are in pre-order (a parent on the path to the row before) and that
// each function is one of `names`; false at the first line that is not
// such a row (the caller says where and why).
bool parse_path_rows(std::string_view text, size_t names, PathRows &rows);

// Reads compact rows back; false at the first line that is not such a row,
// or that climbs above the top level or names a function outside `names`.
// With `ticks`, a time written as a whole number is that many ticks.
bool parse_compact_rows(std::string_view text, size_t names, PathRows &rows, double ticks = 0.0);

}  // namespace varbo::rec
