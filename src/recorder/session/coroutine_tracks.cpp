#include "session/coroutine_tracks.h"

#include <algorithm>

#include "session/recorder_state.h"

namespace varbo::hook {

namespace {

// The coroutine or generator a frame runs, as a key; null for other frames.
PyObject *generator_of(PyFrameObject *frame) {
    if (!frame) return nullptr;
    PyObject *gen = PyFrame_GetGenerator(frame);
    Py_XDECREF(gen);  // its running frame holds it
    return gen;
}

// The coroutine or generator that `frame` was entered from, if any.
PyObject *caller_generator(PyFrameObject *frame) {
    PyRef back = PyRef::steal(frame ? reinterpret_cast<PyObject *>(PyFrame_GetBack(frame)) : nullptr);
    return generator_of(reinterpret_cast<PyFrameObject *>(back.get()));
}

}  // namespace

CoroutineTracks::~CoroutineTracks() = default;

rec::ThreadLog &CoroutineTracks::current() const noexcept {
    return running_.empty() ? *thread_.log : *running_.back()->entry->log;
}

size_t CoroutineTracks::index_of(const Track &t, PyObject *coroutine) noexcept {
    for (size_t i = t.chain.size(); i-- > 0;)
        if (t.chain[i].coroutine == coroutine) return i;
    return 0;
}

void CoroutineTracks::bring_in(RecorderState &state, Track &t, size_t index, int64_t now) {
    if (std::find(running_.begin(), running_.end(), &t) != running_.end()) return;
    rec::ThreadLog &below = current();
    t.host = t.marked && state.open(below, t.marker, now) ? &below : nullptr;
    running_.push_back(&t);
    t.entered_at = index;
    t.entry->log->cpu_clock().resume();
}

void CoroutineTracks::take_out(Track &t, int64_t now) {
    auto at = std::find(running_.begin(), running_.end(), &t);
    if (at == running_.end()) return;
    running_.erase(at);
    t.entry->log->cpu_clock().pause();
    if (t.host) t.host->ret(now);
    t.host = nullptr;
}

void CoroutineTracks::close_await(Track &t, int64_t now) {
    if (t.await_logged) t.entry->log->ret(now);
    t.awaiting = t.await_logged = false;
}

rec::ThreadLog &CoroutineTracks::enter(RecorderState &state, PyObject *code, PyFrameObject *frame) {
    PyObject *gen = generator_of(frame);
    if (!gen) {  // coroutine code run as a plain function
        state.enter(current(), state.code_id(code, frame));
        return current();
    }
    const int64_t now = rec::clock_ticks();
    if (Track *known = where_.find(gen)) {
        Track &t = *known;
        const size_t index = index_of(t, gen);
        bring_in(state, t, index, now);
        if (t.awaiting) close_await(t, now);  // it runs again from its outermost coroutine in
        return *t.entry->log;
    }
    Track *t = running_.empty() ? nullptr : running_.back();
    const bool awaited = t && !t->awaiting && !t->chain.empty() && caller_generator(frame) == t->chain.back().coroutine;
    if (!awaited) {
        std::unique_ptr<Track> made;
        if (spare_.empty()) {
            made = std::make_unique<Track>();
        } else {
            made = std::move(spare_.back());
            spare_.pop_back();
        }
        made->entry = &state.add_track(thread_, gen);
        made->slot = tracks_.size();
        made->file_due = now + RecorderState::kTrackFileAfter;
        const bool task = !made->entry->task->task.empty();
        made->marker = state.marker_id(task ? RecorderState::kTask : RecorderState::kCoroutine, code, frame);
        t = made.get();
        tracks_.push_back(std::move(made));
    }
    rec::ThreadLog &log = *t->entry->log;
    t->chain.push_back(Member{gen, state.open(log, state.code_id(code, frame), now)});
    where_.insert(gen, t);
    if (!awaited) {
        // A coroutine a filter leaves out is timed as any call left out: in
        // its recorded caller's own time, with no marker.
        t->marked = t->chain.back().logged;
        bring_in(state, *t, 0, now);
    }
    return log;
}

rec::ThreadLog &CoroutineTracks::leave(RecorderState &state, PyObject *code, PyFrameObject *frame, Leave how) {
    PyObject *gen = generator_of(frame);
    if (!gen) {  // run as a plain function: entered as one
        current().ret(rec::clock_ticks());
        return current();
    }
    // Mostly the innermost coroutine of the track running.
    Track *top = running_.empty() ? nullptr : running_.back();
    Track *known = top && !top->chain.empty() && top->chain.back().coroutine == gen ? top : where_.find(gen);
    if (!known) return current();  // entered before recording began
    Track &t = *known;
    rec::ThreadLog &log = *t.entry->log;
    const size_t index = index_of(t, gen);
    const int64_t now = rec::clock_ticks();
    if (how == Leave::kSuspend) {
        if (index + 1 == t.chain.size() && !t.awaiting) {
            // Named for what it awaits when that is not recorded itself.
            t.awaiting = true;
            const uint32_t id = t.chain.back().logged ? state.marker_id(RecorderState::kAwait)
                                                      : state.marker_id(RecorderState::kAwait, code, frame);
            t.await_logged = state.open(log, id, now);
            t.await_start = now;
        }
        // The thread ran the task until its wait began.
        if (index <= t.entered_at) take_out(t, t.awaiting ? t.await_start : now);
        if (now >= t.file_due) {  // it runs long: see RecorderState::kTrackFileAfter
            t.file_due = INT64_MAX;
            state.give_track_file(*t.entry);
        }
        return current();
    }
    if (t.awaiting) close_await(t, now);
    // Members above it cannot run again: they end with it.
    while (t.chain.size() > index) {
        const Member m = t.chain.back();
        if (m.logged) log.ret(now);
        where_.erase(m.coroutine);
        t.chain.pop_back();
    }
    if (!t.chain.empty()) {
        t.entered_at = std::min(t.entered_at, t.chain.size() - 1);
        return log;
    }
    take_out(t, now);
    end_track(state, t);
    return current();
}

void CoroutineTracks::end_track(RecorderState &state, Track &t) {
    state.end_track(*t.entry);
    // Swapped with the last one: tracks_ keeps no order.
    const size_t slot = t.slot;
    if (slot + 1 != tracks_.size()) {
        tracks_[slot].swap(tracks_.back());
        tracks_[slot]->slot = slot;
    }
    if (spare_.size() < kSpareTracks) {
        std::vector<Member> chain = std::move(tracks_.back()->chain);
        chain.clear();
        *tracks_.back() = Track{};
        tracks_.back()->chain = std::move(chain);
        spare_.push_back(std::move(tracks_.back()));
    }
    tracks_.pop_back();
}

void CoroutineTracks::forget() {
    running_.clear();
    spare_.clear();
    where_.clear();
    tracks_.clear();
}

}  // namespace varbo::hook
