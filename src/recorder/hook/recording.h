// What a Recorder does with its RecorderState, below the binding: start,
// pause, resume and stop the recording, and carry it into a forked child.
// Functions that return false leave a Python error set; the others throw
// std::runtime_error (or std::out_of_range for a thread that is not there).
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <vector>

#include "session/recorder_state.h"

namespace varbo::hook {

// Starts recording on the calling thread; `owner` is the Python object that
// keeps `state` alive. Started from a profile function at a call, `frame`
// (a frame, or anything else) is that call's: it is the first one logged.
bool start_recording(RecorderState &state, PyObject *owner, PyObject *frame);
// Stops recording the calling thread; the calls of `own` (the pausing call
// itself, when built-ins are recorded) left open on it are dropped.
void pause_this_thread(RecorderState &state, const std::vector<std::string> &own);
// Records the calling thread again, after pause_this_thread.
bool resume_this_thread(RecorderState &state, PyObject *owner);
// Ends the recording everywhere and closes every thread's open calls, the
// calls of `own` on the calling thread dropped (they are the stopping
// code's, not the program's). False (and nothing done) when called from
// another thread than `owner`; a Python error is thrown as python_error.
bool stop(RecorderState &state, const std::vector<std::string> &own, std::optional<uint64_t> owner);
// In a forked child (only the forking thread lives on): the log keeps this
// thread's open calls, marked inherited and entered at the fork, and drops
// what the parent had completed and its other threads; recording goes on
// when it was running.
void after_fork(RecorderState &state, PyObject *owner);
// The CPU time of recorded thread `index` in seconds, when known.
std::optional<double> thread_cpu(const RecorderState &state, size_t index);
// The entry of recorded thread `index`, or std::out_of_range.
const ThreadEntry &thread_at(const RecorderState &state, size_t index);

// How much of its memory budget a recording uses, and what it spilled.
struct MemoryUse {
    size_t used = 0;
    size_t peak = 0;
    size_t limit = 0;
    int64_t spilled_bytes = 0;
    uint64_t spilled_chunks = 0;
};
MemoryUse memory_use(RecorderState &state);

}  // namespace varbo::hook
