/*
 * Turns five parallel columns into text, one space-separated row per index, formatting each row in
 * a stack buffer before appending it to the result.
 */
#include "recorder/path_rows.h"

#include <algorithm>

#include "text/number_text.h"

namespace varbo::rec {

std::string path_rows_text(const std::vector<int64_t> &parent, const std::vector<int64_t> &func,
                           const std::vector<uint64_t> &calls, const std::vector<double> &total,
                           const std::vector<double> &self_time) {
    // The shortest column sets the row count: sizes 3, 3, 2, 3 and 3 give two rows, and no index
    // passes an end.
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

}  // namespace varbo::rec
