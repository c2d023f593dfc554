#include "stats/forest_stats.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "clock/clock.h"

namespace varbo {

ForestStats::ForestStats() : init_time_us(static_cast<int64_t>(time_us())) {}

namespace {

// The whole file as bytes; empty when it cannot be opened or read.
std::string read_whole_file(const std::string &path) {
    std::string content;
    // A path with a NUL byte names no file; opening it would silently cut it.
    if (path.find('\0') != std::string::npos) return content;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return content;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            content.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            content.clear();  // a directory, or a failing device
            break;
        }
    }
    ::close(fd);
    return content;
}

}  // namespace

void ForestStats::load_tpl(const std::string &path) {
    if (path.empty()) return;
    varbo_tpl = read_whole_file(path);
}

}  // namespace varbo
