// The sys.monitoring backend (CPython 3.12 and later). The callbacks are C
// functions bound to a Handle, registered under the profiler's tool id. The
// events reach every thread, so each callback first finds the running
// thread's log through a thread-local slot; code that a filter leaves out
// answers sys.monitoring.DISABLE and is not reported to varbo again.
#include "hook/hook.h"

#if VARBO_HOOK_MONITORING

#include <exception>

#include "hook/handle.h"

namespace varbo::hook {

const char *const kBackend = "monitoring";

namespace {

constexpr int kToolId = 2;  // sys.monitoring.PROFILER_ID
constexpr const char *kToolName = "varbo";
constexpr uint32_t kNotBuiltin = PointerMap::kMissing;

// The recording the running thread logs into. A thread records once it has
// been started (the starting thread, or a new one through threading's hook),
// so threads that were running already, and a recorder since freed (its
// serial is never reused), find no match.
struct ThisThread {
    uint64_t serial;
    rec::ThreadLog *log;  // where its calls go now (its log or a track's)
    ThreadEntry *entry;
};
// Read twice an event; reached through a TLS descriptor (see the build),
// never the static TLS model, which would let the module fail to load in
// a process whose loader has no static TLS space left.
thread_local ThisThread this_thread{0, nullptr, nullptr};

// sys.monitoring.DISABLE and MISSING, static objects of the interpreter.
PyObject *disable_value = nullptr;
PyObject *missing_value = nullptr;

// Whether the running thread records into `state` (its log is then
// this_thread.log, never null).
bool records(const RecorderState &state) { return this_thread.serial == state.serial && state.active; }

// Whether a recording of this process has disabled events: they stay
// disabled for the tool id after it is freed, until restart_events().
bool disabled_some = false;

PyObject *disable() {
    disabled_some = true;
    return Py_NewRef(disable_value);
}

// Runs one event's logging; running out of memory or spill space stops the
// recording and keeps what it holds.
template <class F>
PyObject *logged(RecorderState &state, F &&f) {
    try {
        f();
    } catch (const std::exception &) {
        state.fail_memory();
    }
    if (state.memory.spill().failed()) state.fail_spill();
    Py_RETURN_NONE;
}

// A coroutine's frame is entered or left: the thread's calls may go to
// another log from now on. Its events are never disabled, so that the
// chains of coroutines a filter leaves out are still followed.
PyObject *coroutine_enters(RecorderState &state, PyObject *code) {
    return logged(state, [&] { this_thread.log = &this_thread.entry->tracks->enter(state, code, PyEval_GetFrame()); });
}
PyObject *coroutine_leaves(RecorderState &state, PyObject *code, Leave how) {
    return logged(state,
                  [&] { this_thread.log = &this_thread.entry->tracks->leave(state, code, PyEval_GetFrame(), how); });
}

// PY_START and PY_RESUME: (code, offset).
PyObject *on_enter(RecorderState &state, PyObject *const *args) {
    if (!records(state)) Py_RETURN_NONE;
    rec::ThreadLog *log = this_thread.log;
    if (is_coroutine_code(args[0])) return coroutine_enters(state, args[0]);
    uint32_t id = state.code_id(args[0]);
    if (id == RecorderState::kSkip) return disable();
    return logged(state, [&] { state.enter(*log, id); });
}

// PY_THROW: (code, offset, exception); it cannot be disabled.
PyObject *on_throw(RecorderState &state, PyObject *const *args) {
    if (!records(state)) Py_RETURN_NONE;
    rec::ThreadLog *log = this_thread.log;
    if (is_coroutine_code(args[0])) return coroutine_enters(state, args[0]);
    uint32_t id = state.code_id(args[0]);
    if (id == RecorderState::kSkip) Py_RETURN_NONE;
    return logged(state, [&] { state.enter(*log, id); });
}

// Ends the innermost call of a plain function: PY_RETURN, PY_YIELD and
// PY_UNWIND (which cannot be disabled). Inlined into each callback: a call
// of its own would cost every return a second prologue.
__attribute__((always_inline)) inline PyObject *plain_leaves(RecorderState &state, rec::ThreadLog &log,
                                                             PyObject *code, bool can_disable) {
    if (state.filters_modules() && state.code_id(code) == RecorderState::kSkip)
        return can_disable ? disable() : Py_NewRef(Py_None);
    log.ret(rec::clock_ticks());
    Py_RETURN_NONE;
}

// PY_RETURN: (code, offset, value).
PyObject *on_return(RecorderState &state, PyObject *const *args) {
    if (!records(state)) Py_RETURN_NONE;
    rec::ThreadLog *log = this_thread.log;
    if (is_coroutine_code(args[0])) return coroutine_leaves(state, args[0], Leave::kDone);
    return plain_leaves(state, *log, args[0], true);
}

// PY_YIELD: (code, offset, value).
PyObject *on_yield(RecorderState &state, PyObject *const *args) {
    if (!records(state)) Py_RETURN_NONE;
    rec::ThreadLog *log = this_thread.log;
    if (is_coroutine_code(args[0]))
        return coroutine_leaves(state, args[0], is_async_item(args[2]) ? Leave::kItem : Leave::kSuspend);
    return plain_leaves(state, *log, args[0], true);
}

// PY_UNWIND: (code, offset, exception).
PyObject *on_unwind(RecorderState &state, PyObject *const *args) {
    if (!records(state)) Py_RETURN_NONE;
    rec::ThreadLog *log = this_thread.log;
    if (is_coroutine_code(args[0])) return coroutine_leaves(state, args[0], Leave::kDone);
    return plain_leaves(state, *log, args[0], false);
}

// The name id of a call into a built-in, as the profile hook names it (a
// method descriptor called on an object as the method bound to it), or
// kNotBuiltin for any other callable.
uint32_t builtin_callee(RecorderState &state, PyObject *callable, PyObject *arg0) {
    // A built-in bound as a method (pybind11's methods): CALL reports the
    // bound method on 3.12, its end the built-in it wraps.
    if (PyMethod_Check(callable) && PyCFunction_Check(PyMethod_GET_FUNCTION(callable)))
        callable = PyMethod_GET_FUNCTION(callable);
    if (PyCFunction_Check(callable)) return state.builtin_id(callable);
    if (Py_IS_TYPE(callable, &PyMethodDescr_Type) && arg0 != missing_value) return state.method_id(callable, arg0);
    return kNotBuiltin;
}

// CALL: (code, offset, callable, arg0). Every call site reports it, so it
// is never disabled; a built-in left out is matched by its id at its end.
PyObject *on_c_call(RecorderState &state, PyObject *const *args) {
    if (!records(state)) Py_RETURN_NONE;
    rec::ThreadLog *log = this_thread.log;
    uint32_t id = builtin_callee(state, args[2], args[3]);
    if (id == kNotBuiltin || id == RecorderState::kSkip) Py_RETURN_NONE;
    return logged(state, [&] { state.enter(*log, id); });
}

// C_RETURN and C_RAISE: (code, offset, callable, arg0).
PyObject *on_c_return(RecorderState &state, PyObject *const *args) {
    if (!records(state)) Py_RETURN_NONE;
    rec::ThreadLog *log = this_thread.log;
    uint32_t id = builtin_callee(state, args[2], args[3]);
    if (id == kNotBuiltin || id == RecorderState::kSkip) Py_RETURN_NONE;
    log->ret(rec::clock_ticks());
    Py_RETURN_NONE;
}

// An event's callback as the interpreter calls it: through the vectorcall
// slot of an EventCallback, its recording at hand.
template <PyObject *(*Event)(RecorderState &, PyObject *const *)>
PyObject *callback(PyObject *self, PyObject *const *args, size_t, PyObject *) {
    return Event(*reinterpret_cast<EventCallback *>(self)->state, args);
}

struct EventDef {
    const char *name;  // in sys.monitoring.events
    vectorcallfunc call;
};

EventDef kFrameEvents[] = {
    {"PY_START", callback<on_enter>},   {"PY_RESUME", callback<on_enter>}, {"PY_THROW", callback<on_throw>},
    {"PY_RETURN", callback<on_return>}, {"PY_YIELD", callback<on_yield>},  {"PY_UNWIND", callback<on_unwind>},
};
EventDef kBuiltinEvents[] = {
    {"CALL", callback<on_c_call>},
    {"C_RETURN", callback<on_c_return>},
    {"C_RAISE", callback<on_c_return>},
};

// Whether a call returned a result (let go here).
bool done(PyObject *result) { return static_cast<bool>(PyRef::steal(result)); }

// The bit of sys.monitoring.events.`name`, or -1 with the error set.
long event_bit(PyObject *monitoring, const char *name) {
    PyRef events = PyRef::steal(PyObject_GetAttrString(monitoring, "events"));
    PyRef bit = PyRef::steal(events ? PyObject_GetAttrString(events.get(), name) : nullptr);
    return bit ? PyLong_AsLong(bit.get()) : -1;
}

// Registers `callback` (a new function bound to `h`, or None) for each event
// of `defs`, adding their bits to `mask`.
template <size_t N>
bool register_events(PyObject *monitoring, const EventDef (&defs)[N], Handle *h, long &mask) {
    for (const EventDef &def : defs) {
        long bit = event_bit(monitoring, def.name);
        if (bit < 0) return false;
        PyRef fn = PyRef::steal(h ? new_event_callback(h, def.call) : Py_NewRef(Py_None));
        if (!fn) return false;
        if (!done(PyObject_CallMethod(monitoring, "register_callback", "ilO", kToolId, bit, fn.get()))) return false;
        mask |= bit;
    }
    return true;
}

PyObject *monitoring_module() {
    PyObject *m = PySys_GetObject("monitoring");  // borrowed
    if (!m) PyErr_SetString(PyExc_RuntimeError, "sys.monitoring is missing");
    return m;
}

// Claims the profiler's tool id and turns the events on.
bool hook_everywhere(RecorderState &state, PyObject *owner) {
    PyObject *monitoring = monitoring_module();
    if (!monitoring) return false;
    PyRef holder = PyRef::steal(PyObject_CallMethod(monitoring, "get_tool", "i", kToolId));
    if (!holder) return false;
    if (holder.get() != Py_None) {
        PyErr_Format(PyExc_RuntimeError,
                     "another profiler is active: %R holds sys.monitoring's profiler tool id (%d)", holder.get(),
                     kToolId);
        return false;
    }
    if (!disable_value) {
        disable_value = PyObject_GetAttrString(monitoring, "DISABLE");
        missing_value = PyObject_GetAttrString(monitoring, "MISSING");
        if (!disable_value || !missing_value) return false;
    }
    if (!done(PyObject_CallMethod(monitoring, "use_tool_id", "is", kToolId, kToolName))) return false;
    state.hooked = true;  // released by stop_recording from here on
    // An earlier recording's filters must not hide code from this one. This
    // re-enables other tools' disabled events too; each sees them once more.
    bool ok = !disabled_some || done(PyObject_CallMethod(monitoring, "restart_events", nullptr));
    disabled_some = disabled_some && !ok;
    PyRef held = PyRef::steal(ok ? reinterpret_cast<PyObject *>(new_handle(state, nullptr, owner)) : nullptr);
    Handle *h = reinterpret_cast<Handle *>(held.get());
    long mask = 0;
    ok = h && register_events(monitoring, kFrameEvents, h, mask) &&
              (!state.options.builtins || register_events(monitoring, kBuiltinEvents, h, mask)) &&
              done(PyObject_CallMethod(monitoring, "set_events", "il", kToolId, mask));
    if (!ok) {
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        stop_recording(state);
        PyErr_Restore(type, value, tb);
    }
    return ok;
}

// A new thread's profile function for one event: it marks the thread as
// recording and removes itself.
PyObject *first_event(PyObject *self, PyObject *const *, Py_ssize_t) {
    PyEval_SetProfile(nullptr, nullptr);
    RecorderState &s = *reinterpret_cast<Handle *>(self)->state;
    if (s.active && this_thread.serial != s.serial) {
        ThreadEntry &entry = s.add_thread();
        this_thread = ThisThread{s.serial, entry.log.get(), &entry};
    }
    Py_RETURN_NONE;
}

PyMethodDef kFirstEvent = {"varbo_thread_start", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(first_event)),
                           METH_FASTCALL, "Starts recording a new thread at its first event."};

}  // namespace

bool install_on_this_thread(RecorderState &state, PyObject *owner, ThreadEntry *resumed) {
    if (!state.hooked && !hook_everywhere(state, owner)) return false;
    ThreadEntry &entry = resumed ? *resumed : state.add_thread();
    this_thread = ThisThread{state.serial, &entry.current_log(), &entry};
    return true;
}

void remove_from_this_thread() { this_thread = ThisThread{0, nullptr, nullptr}; }

PyObject *thread_starter(RecorderState &state, PyObject *owner) {
    PyRef h = PyRef::steal(reinterpret_cast<PyObject *>(new_handle(state, nullptr, owner)));
    if (!h) return nullptr;
    return PyCFunction_New(&kFirstEvent, h.get());
}

bool stop_recording(RecorderState &state) {
    remove_from_this_thread();
    if (!state.hooked) return true;
    state.hooked = false;
    PyObject *monitoring = monitoring_module();
    long mask = 0;
    return monitoring && done(PyObject_CallMethod(monitoring, "set_events", "ii", kToolId, 0)) &&
           register_events(monitoring, kFrameEvents, nullptr, mask) &&
           register_events(monitoring, kBuiltinEvents, nullptr, mask) &&
           done(PyObject_CallMethod(monitoring, "free_tool_id", "i", kToolId));
}

}  // namespace varbo::hook

#endif  // VARBO_HOOK_MONITORING
