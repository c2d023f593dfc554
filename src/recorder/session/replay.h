// Events run through a thread log by hand, for the tests: the path the hook
// takes, driven with chosen names and times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varbo::hook {

struct ReplayOptions {
    std::string unit = "s";
    int mode = 0;
    double zin_threshold = 1e-7;
    size_t max_memory = 0;  // bytes; always given (varbo.recording holds the default)
    std::string spill_dir = ".";
    std::string tid = "t";
    std::string unfinished;         // the extra display of an unfinished call
    std::optional<int64_t> stop_at;  // the calls still open end then
    std::string record_path;         // a record file of them too, with a fixed header
    // The thread's CPU clock at each event (nanoseconds), when the log
    // counts CPU time; the stop reads the last.
    std::optional<std::vector<int64_t>> cpu_clock;
};

// (name, time) is a call, (nullopt, time) a return. Returns the tree text
// the log writes.
std::string replay(const std::vector<std::pair<std::optional<std::string>, int64_t>> &events,
                   const ReplayOptions &options);

}  // namespace varbo::hook
