// The call-path rows of a path summary (summary.vpaths) as text, one line a
// path: "parent func calls total self", the times as Python's repr writes
// them, so that the summary reads back to the same values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varbo::rec {

std::string path_rows_text(const std::vector<int64_t> &parent, const std::vector<int64_t> &func,
                           const std::vector<uint64_t> &calls, const std::vector<double> &total,
                           const std::vector<double> &self_time);

}  // namespace varbo::rec
