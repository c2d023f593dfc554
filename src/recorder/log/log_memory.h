// The memory budget shared by every thread's log: chunks in memory are
// counted here, and when a new chunk would pass the limit the oldest
// completed chunks are written to the spill file and freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "log/spill_file.h"

namespace varbo::rec {

class ThreadLog;

class LogMemory {
public:
    LogMemory(size_t limit, std::string spill_dir) : limit_(limit), spill_(std::move(spill_dir)) {}

    // Makes room for `bytes` more, spilling completed chunks as needed.
    // Returns false when spilling failed (the spill file says why); the
    // caller may still allocate, since what is recorded is never dropped.
    bool reserve(size_t bytes);
    void add(size_t bytes) noexcept { used_ += bytes; if (used_ > peak_) peak_ = used_; }
    void remove(size_t bytes) noexcept { used_ -= bytes; }
    // A chunk that is complete and may be spilled, oldest first.
    void completed(ThreadLog *log, uint32_t chunk) { spillable_.push_back({log, chunk}); }

    // In a forked child, once every log has been cleared: nothing is left to
    // spill, and the parent's spill file stays the parent's.
    void forget_after_fork() {
        spillable_.clear();
        spill_.reset();
        spilled_ = 0;
    }

    SpillFile &spill() noexcept { return spill_; }
    size_t used() const noexcept { return used_; }
    size_t peak() const noexcept { return peak_; }
    size_t limit() const noexcept { return limit_; }
    uint64_t spilled_chunks() const noexcept { return spilled_; }

private:
    struct Candidate {
        ThreadLog *log;
        uint32_t chunk;
    };
    size_t limit_;
    size_t used_ = 0;
    size_t peak_ = 0;
    uint64_t spilled_ = 0;
    SpillFile spill_;
    std::deque<Candidate> spillable_;
};

}  // namespace varbo::rec
