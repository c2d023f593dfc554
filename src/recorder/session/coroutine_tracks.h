// Coroutines as their authors think of them. A coroutine (or an async
// generator's step) is one call from its first start to its end, however
// often it is suspended; while it waits, an "<await> NAME" child records
// the time, named for the innermost function of the awaiting chain. Calls
// into coroutines that await one another form a chain that outlives each
// run of the event loop's step, so every outermost coroutine (an asyncio
// task's, or one driven by hand with send, throw or close) is recorded on
// a track of its own: a log beside its thread's, where the task's calls go
// while it runs. The thread's own log keeps the event loop's work, and a
// "<task> NAME" call (or "<coroutine> NAME") where a track ran.
//
// A chain suspends innermost first and resumes outermost first; an
// exception thrown into it (cancellation, close) reaches the innermost
// coroutine first, and the coroutines it passes through see no event
// unless the exception reaches them, so a track leaves its thread when the
// coroutine that entered it, or one below it, suspends.
#pragma once

#include <Python.h>

#include <cstring>
#include <memory>
#include <vector>

#include "session/erasable_pointer_map.h"
#include "log/thread_log.h"

namespace varbo::hook {

class RecorderState;
struct ThreadEntry;

// How a coroutine's frame is left.
enum class Leave {
    kSuspend,  // it awaits
    kItem,     // an async generator gives its consumer an item
    kDone,     // it returned, raised or was closed
};

// Whether calls of `code` are recorded as coroutines.
inline bool is_coroutine_code(PyObject *code) noexcept {
    return reinterpret_cast<PyCodeObject *>(code)->co_flags & (CO_COROUTINE | CO_ASYNC_GENERATOR);
}

// Whether a value an async generator's frame yields is an item for its
// consumer (the interpreter wraps those) rather than what it awaits.
inline bool is_async_item(PyObject *value) noexcept {
    return value && std::strcmp(Py_TYPE(value)->tp_name, "async_generator_wrapped_value") == 0;
}

class CoroutineTracks {
public:
    explicit CoroutineTracks(ThreadEntry &thread) : thread_(thread) {}
    CoroutineTracks(const CoroutineTracks &) = delete;
    CoroutineTracks &operator=(const CoroutineTracks &) = delete;
    ~CoroutineTracks();

    // The log the thread's calls go to now.
    rec::ThreadLog &current() const noexcept;
    // Whether some coroutine is open (its frame leaving then matters).
    bool any_open() const noexcept { return !where_.empty(); }

    // A coroutine's frame starts, resumes, or has an exception thrown in;
    // returns the log calls go to from now on.
    rec::ThreadLog &enter(RecorderState &state, PyObject *code, PyFrameObject *frame);
    rec::ThreadLog &leave(RecorderState &state, PyObject *code, PyFrameObject *frame, Leave how);
    // Forgets every track (a forked child: they are its parent's).
    void forget();

private:
    struct Member {
        PyObject *coroutine;  // a key only: its frame holds it while it runs
        bool logged;          // left out by a filter or the depth limit when not
    };
    struct Track {
        ThreadEntry *entry;
        size_t slot;                     // in tracks_
        uint32_t marker;                 // "<task> NAME": its time on the log below it
        bool marked = false;             // whether it has that marker (its outermost coroutine is recorded)
        rec::ThreadLog *host = nullptr;  // that log, while the marker is open there
        std::vector<Member> chain;       // outermost first
        size_t entered_at = 0;      // the member whose event brought the track in
        bool awaiting = false;
        bool await_logged = false;
        int64_t await_start = 0;
        int64_t file_due = 0;  // clock ticks: when it gets its record file
    };

    static size_t index_of(const Track &t, PyObject *coroutine) noexcept;
    // The track runs on the thread from now on (brought in by the event of
    // chain member `index`), or no longer.
    void bring_in(RecorderState &state, Track &t, size_t index, int64_t now);
    void take_out(Track &t, int64_t now);
    void end_track(RecorderState &state, Track &t);
    void close_await(Track &t, int64_t now);

    ThreadEntry &thread_;
    std::vector<Track *> running_;  // innermost last
    ErasablePointerMap<Track> where_;  // by chain member
    std::vector<std::unique_ptr<Track>> tracks_;  // those not ended
    // Ended ones, made again for the next tracks (a server starts one per
    // request): their chains keep their room.
    std::vector<std::unique_ptr<Track>> spare_;
    static constexpr size_t kSpareTracks = 64;
};

}  // namespace varbo::hook
