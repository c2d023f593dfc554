// The CPU time a log's calls are timed with, when it counts CPU time too: the
// running thread's CPU clock. A track's clock runs only while the track runs
// on a thread (paused while its coroutines wait, when the thread runs other
// work), so that a wait's CPU time is none and a coroutine's is its own.
//
// Reading the clock is a system call (about 200 ns here), and a busy thread
// makes an event every 100 ns or so. So the clock is read only once at
// least kFresh of wall time has passed since its last reading; in between,
// the thread is taken to have run all along. A thread that blocks, or waits
// for the GIL, is away far longer than that, so the event after it reads
// the clock again: what is misread is at most kFresh per event, and only
// for a thread switched out and back in within it.
#pragma once

#include <cstdint>
#include <ctime>

namespace varbo::rec {

class CpuClock {
public:
    static constexpr int64_t kFresh = 5000;  // nanoseconds of wall time

    bool on() const noexcept { return on_; }
    // Counts from now on; a paused clock reads 0 until resumed.
    void start(bool paused) noexcept {
        on_ = true;
        paused_ = paused;
        base_ = held_ = 0;
        forget_reading();
    }
    // Nanoseconds at the wall clock's `wall` (nanoseconds): the thread's
    // clock, less the time paused.
    int64_t now(int64_t wall) noexcept {
        if (paused_) return held_;
        const int64_t since = wall - read_at_;
        if (since >= 0 && since < kFresh) return last_ + since;
        last_ = read() - base_;
        read_at_ = wall;
        return last_;
    }
    // The last reading taken (no system call).
    int64_t latest() const noexcept { return paused_ ? held_ : last_; }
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
        forget_reading();
    }
    // Reads `thread_ns` (a reading of the thread's own clock taken elsewhere,
    // as at a stop from another thread) from now on.
    void hold(int64_t thread_ns) noexcept {
        if (!on_ || paused_ || thread_ns < 0) return;
        held_ = thread_ns - base_;
        paused_ = true;
    }
    // Reads `ns` until given another reading: a clock read elsewhere (the
    // replay of chosen events).
    void give(int64_t ns) noexcept {
        on_ = paused_ = true;
        base_ = 0;
        held_ = ns;
    }
    // The next reading is the clock's own (a forked child's clock restarts).
    void forget_reading() noexcept { read_at_ = INT64_MIN / 2; }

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
    int64_t last_ = 0;     // the last reading of the clock
    int64_t read_at_ = 0;  // and the wall clock then
};

}  // namespace varbo::rec
