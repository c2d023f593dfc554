// The call-path rows of a path summary (summary.vpaths) as text, one line a
// path: "parent func calls total self", the times as Python's repr writes
// them, so that the summary reads back to the same values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varbo::rec {

std::string path_rows_text(const std::vector<int64_t> &parent, const std::vector<int64_t> &func,
                           const std::vector<uint64_t> &calls, const std::vector<double> &total,
                           const std::vector<double> &self_time);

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

}  // namespace varbo::rec
