#include "hook/recording.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "calls/time_scale.h"
#include "capi/py_ref.h"
#include "hook/hook.h"

namespace varbo::hook {

bool start_recording(RecorderState &state, PyObject *owner, PyObject *frame) {
    if (state.active || !state.threads.empty()) throw std::runtime_error("a recorder records once");
    state.active = true;
    if (!install_on_this_thread(state, owner)) {
        state.active = false;
        return false;
    }
    // Started from a profile function at a call: that call is the first one.
    if (frame && PyFrame_Check(frame) && !state.threads.empty()) {
        auto *f = reinterpret_cast<PyFrameObject *>(frame);
        PyCodeObject *code = PyFrame_GetCode(f);
        Py_DECREF(code);  // the frame holds it
        state.enter(*state.threads.back()->log, state.code_id(reinterpret_cast<PyObject *>(code), f));
    }
    return true;
}

void pause_this_thread(RecorderState &state, const std::vector<std::string> &own) {
    remove_from_this_thread();
    // The pausing call itself (a built-in, when those are recorded) never returns here.
    if (ThreadEntry *me = state.thread_by_ident(PyThread_get_thread_ident())) {
        rec::ThreadLog &log = me->current_log();
        size_t n = log.open_calls();
        if (n && std::find(own.begin(), own.end(), state.names[log.open_name(n - 1)]) != own.end())
            log.discard_from(n - 1);
    }
}

bool resume_this_thread(RecorderState &state, PyObject *owner) {
    ThreadEntry *me = state.thread_by_ident(PyThread_get_thread_ident());
    if (!state.active || !me) throw std::runtime_error("this thread was not recording");
    return install_on_this_thread(state, owner, me);
}

namespace {

// The calls that stop the recorder are not the program's.
void drop_own_calls(RecorderState &state, const std::vector<std::string> &own) {
    std::unordered_set<int64_t> own_ids;
    for (const auto &name : own) own_ids.insert(state.names.find(name));
    if (ThreadEntry *me = state.thread_by_ident(PyThread_get_thread_ident())) {
        rec::ThreadLog &log = me->current_log();
        for (size_t i = 0; i < log.open_calls(); ++i) {
            if (own_ids.count(log.open_name(i))) {
                log.discard_from(i);
                break;
            }
        }
    }
}

}  // namespace

bool stop(RecorderState &state, const std::vector<std::string> &own, std::optional<uint64_t> owner) {
    // Refused from another thread than `owner`: recording goes on.
    if (owner && *owner != PyThread_get_thread_ident()) return false;
    state.stop_here();
    if (!stop_recording(state)) throw python_error();
    drop_own_calls(state, own);
    state.forget_empty_tracks();
    for (auto &t : state.threads) {
        if (t->cpu) {
            t->cpu->freeze();
            // Its open calls end at the thread's reading, taken from here.
            t->log->cpu_clock().hold(t->cpu->end_ns());
        }
        t->log->close_all(state.stop_ticks);
        t->log->write_records();  // the ends too, should the process die saving
    }
    return true;
}

void after_fork(RecorderState &state, PyObject *owner) {
    state.close_record_files(false);  // the parent's; the child makes its own
    auto &threads = state.threads;
    // Idents are reused once a thread ends: the latest entry is the live one.
    const uint64_t me = PyThread_get_thread_ident();
    auto live = std::find_if(threads.rbegin(), threads.rend(),
                             [me](const auto &t) { return t->ident == me && !t->is_track(); });
    std::unique_ptr<ThreadEntry> kept;
    std::vector<uint32_t> open;
    if (live != threads.rend()) {
        open = (*live)->log->open_stack();  // may read the spill file
        kept = std::move(*live);
    }
    threads.clear();
    state.memory.forget_after_fork();  // no log of the parent's is left to spill
    if (!kept) return;
    kept->log->clear();
    kept->tracks->forget();  // its tasks are the parent's
    kept->kept_tracks.clear();
    kept->folds.clear();
    if (kept->cpu) kept->cpu->restart_after_fork();
    // The open calls begin here at the fork: their time before it is the
    // parent's, and so are the calls (counted there, by their time alone here).
    const int64_t now = rec::clock_ticks();
    for (const uint32_t name : open) kept->log->call(name, now, rec::kInherited);
    ThreadEntry &entry = *kept;
    threads.push_back(std::move(kept));
    state.record_after_fork();
    // Its calls went to a track the parent keeps.
    if (state.active && !install_on_this_thread(state, owner, &entry)) PyErr_Clear();
}

const ThreadEntry &thread_at(const RecorderState &state, size_t index) {
    if (index >= state.threads.size()) throw std::out_of_range("no such thread");
    return *state.threads[index];
}

std::optional<double> thread_cpu(const RecorderState &state, size_t index) {
    const ThreadEntry &t = thread_at(state, index);
    const double cpu = t.cpu ? t.cpu->seconds() : -1.0;
    if (cpu < 0) return std::nullopt;
    return cpu;
}

MemoryUse memory_use(RecorderState &state) {
    rec::LogMemory &m = state.memory;
    return MemoryUse{m.used(), m.peak(), m.limit(), m.spill().bytes(), m.spilled_chunks()};
}

}  // namespace varbo::hook
