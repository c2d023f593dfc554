// The CPU time a log's calls are timed with, when it counts CPU time too: the
// running thread's CPU clock. A track's clock runs only while the track runs
// on a thread (paused while its coroutines wait, when the thread runs other
// work), so that a wait's CPU time is none and a coroutine's is its own.
#pragma once

#include <cstdint>
#include <ctime>

namespace varbo::rec {

class CpuClock {
public:
    bool on() const noexcept { return on_; }
    // Counts from now on; a paused clock reads 0 until resumed.
    void start(bool paused) noexcept {
        on_ = true;
        paused_ = paused;
        base_ = held_ = 0;
    }
    // Nanoseconds: the thread's clock, less the time paused.
    int64_t now() const noexcept { return paused_ ? held_ : read() - base_; }
    void pause() noexcept {
        if (!on_ || paused_) return;
        held_ = read() - base_;
        paused_ = true;
    }
    // Runs again, on the calling thread (which may not be the one it ran on).
    void resume() noexcept {
        if (!on_ || !paused_) return;
        base_ = read() - held_;
        paused_ = false;
    }
    // Reads `thread_ns` (a reading of the thread's own clock taken elsewhere,
    // as at a stop from another thread) from now on.
    void hold(int64_t thread_ns) noexcept {
        if (!on_ || paused_ || thread_ns < 0) return;
        held_ = thread_ns - base_;
        paused_ = true;
    }

private:
    static int64_t read() noexcept {
        timespec ts;
        if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
        return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }

    bool on_ = false;
    bool paused_ = false;
    int64_t base_ = 0;
    int64_t held_ = 0;
};

}  // namespace varbo::rec
