/*
 * Installs the hook on the calling thread, then replays its open calls into the log as if they had
 * just begun. The frame chain can only be followed from the innermost outward, so it is collected
 * first and walked backwards, which puts callers before callees.
 */
#include "hook/adopt.h"

#include <vector>

#include "calls/record.h"
#include "calls/time_scale.h"
#include "capi/py_ref.h"
#include "session/coroutine_tracks.h"
#include "hook/hook.h"

namespace varbo::hook {

bool adopt_this_thread(RecorderState &state, PyObject *owner, PyFrameObject *frame, PyObject *builtin) {
    if (!state.active) return true;
    ThreadEntry *known = state.thread_by_ident(PyThread_get_thread_ident());
    if (!install_on_this_thread(state, owner, known)) return false;
    // Looked up again because known is null for a thread without an entry, and the install may
    // just have added one.
    ThreadEntry *me = state.thread_by_ident(PyThread_get_thread_ident());
    if (!me) return true;
    // The frames innermost first, each holding a reference.
    std::vector<PyRef> stack;
    for (PyRef f = PyRef::borrow(reinterpret_cast<PyObject *>(frame)); f;
         f = PyRef::steal(reinterpret_cast<PyObject *>(PyFrame_GetBack(reinterpret_cast<PyFrameObject *>(f.get())))))
        stack.push_back(f);
    rec::ThreadLog &log = me->current_log();
    // One reading serves them all, so the adopted calls share a start time.
    const int64_t now = rec::clock_ticks();
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        auto *f = reinterpret_cast<PyFrameObject *>(it->get());
        PyRef code = PyRef::steal(reinterpret_cast<PyObject *>(PyFrame_GetCode(f)));
        if (is_coroutine_code(code.get())) continue;
        const uint32_t id = state.code_id(code.get(), f);
        // With a limit of 3, a frame met when open_calls() is 3 goes to skip(), as a filtered one
        // does.
        if (id == RecorderState::kSkip || log.open_calls() >= state.depth_limit()) {
            log.skip();
            continue;
        }
        log.call(id, now, rec::kInherited);
    }
    if (builtin && state.options.builtins) {
        const uint32_t id = state.builtin_id(builtin);
        if (id == RecorderState::kSkip) {
            log.skip();
        } else {
            log.call(id, now, rec::kInherited);
        }
    }
    return true;
}

}  // namespace varbo::hook
