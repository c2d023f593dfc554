// Statistics record: I/O byte counters, overhead, switches, a template text
// and its creation time. It holds no trees: a collector keeps those beside it.
#pragma once

#include <cstdint>
#include <string>

namespace varbo {

struct ForestStats {
    int64_t init_time_us;  // creation time in microseconds since the epoch
    int64_t dio_bytes_r = 0;
    int64_t dio_bytes_w = 0;
    int64_t sio_bytes_r = 0;
    int64_t sio_bytes_w = 0;
    int64_t nio_bytes_r = 0;
    int64_t nio_bytes_w = 0;
    int64_t overhead_us = 0;
    bool enabled = false;
    bool attach_timestamp = false;
    std::string varbo_tpl;  // file bytes as read, not decoded
    bool fast_fail = false;

    ForestStats();

    // Replaces the template with the whole file; an unreadable file leaves it
    // empty, an empty path leaves it unchanged. Never throws for I/O failures.
    void load_tpl(const std::string &path);

    int64_t get_dio_bytes_r() const noexcept { return dio_bytes_r; }
    int64_t get_dio_bytes_w() const noexcept { return dio_bytes_w; }
    int64_t get_sio_bytes_r() const noexcept { return sio_bytes_r; }
    int64_t get_sio_bytes_w() const noexcept { return sio_bytes_w; }
    int64_t get_nio_bytes_r() const noexcept { return nio_bytes_r; }
    int64_t get_nio_bytes_w() const noexcept { return nio_bytes_w; }
};

}  // namespace varbo
