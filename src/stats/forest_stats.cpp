#include "stats/forest_stats.h"

#include <fstream>
#include <iterator>

#include "util/clock.h"

namespace varbo {

ForestStats::ForestStats() : init_time_us(static_cast<int64_t>(time_us())) {}

void ForestStats::load_tpl(const std::string &path) {
    if (path.empty()) return;
    std::string content;
    // A path with a NUL byte names no file; opening it would silently cut it.
    std::ifstream in;
    if (path.find('\0') == std::string::npos) in.open(path);
    if (in.is_open()) {
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A directory opens but fails on the first read: treat as unreadable.
        if (in.bad()) content.clear();
    }
    varbo_tpl = std::move(content);
}

}  // namespace varbo
