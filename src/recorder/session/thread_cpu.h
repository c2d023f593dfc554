// The CPU time a recorded thread has used. Read in the thread when it
// starts recording and when it ends (a thread-local's destructor runs then,
// in the thread itself), and for a thread still running when the recording
// stops: three readings per thread, none on the path of a call.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace varbo::hook {

class ThreadCpu {
public:
    // Counts from now for the calling thread, until it ends.
    static std::shared_ptr<ThreadCpu> for_this_thread();

    // Keeps the reading of now for a thread still running (the recording
    // stops), so that later reads do not grow.
    void freeze() noexcept;
    // In a forked child, for the thread that forked: its clock restarts.
    void restart_after_fork() noexcept;
    // Seconds used between the start and the end (or the freeze); negative
    // when unknown (a clock that cannot be read here).
    double seconds() const noexcept;
    // The clock's reading at the end (or the freeze); negative when unknown.
    int64_t end_ns() const noexcept { return end_ns_.load(); }
    // The thread has ended: what its last reading says.
    void ended(int64_t ns) noexcept { end_ns_.store(ns); }

private:
    clockid_t clock_{};
    int64_t start_ns_ = -1;
    std::atomic<int64_t> end_ns_{-1};
};

}  // namespace varbo::hook
