#include "hook/hook.h"
#include "hook/handle.h"

#if !VARBO_HOOK_MONITORING

#include <opcode.h>

#include <exception>

namespace varbo::hook {

const char *const kBackend = "profile";

namespace {

// The interpreter's state of a suspended generator's frame
// (FRAME_SUSPENDED), and one for a frame no generator owns.
constexpr int8_t kFrameSuspended = -1;
constexpr int8_t kNoGenerator = 100;

// Making a coroutine runs its frame up to RETURN_GENERATOR, which gives
// the profile function a call and a return of their own: not a call of the
// program's.
bool making_coroutine(PyObject *code, PyFrameObject *frame) {
    const int lasti = PyFrame_GetLasti(frame);
    if (lasti < 0) return false;
    PyRef bytes = PyRef::steal(PyCode_GetCode(reinterpret_cast<PyCodeObject *>(code)));  // cached by the code object
    if (!bytes) {
        PyErr_Clear();
        return false;
    }
    return lasti < PyBytes_GET_SIZE(bytes.get()) &&
           static_cast<unsigned char>(PyBytes_AS_STRING(bytes.get())[lasti]) == RETURN_GENERATOR;
}

int8_t generator_state(PyFrameObject *frame) {
    PyRef gen = PyRef::steal(PyFrame_GetGenerator(frame));
    if (!gen) return kNoGenerator;
    return reinterpret_cast<PyGenObject *>(gen.get())->gi_frame_state;
}

// How a coroutine's frame in `state` is left at a return event, whose
// value is `arg`.
Leave how_left(int8_t state, PyObject *arg) {
    if (state != kFrameSuspended) return Leave::kDone;
    return is_async_item(arg) ? Leave::kItem : Leave::kSuspend;
}

PyObject *code_of(PyFrameObject *frame) {
    PyCodeObject *code = PyFrame_GetCode(frame);
    Py_DECREF(code);  // the frame holds it; the map holds its own reference
    return reinterpret_cast<PyObject *>(code);
}

// Logs one event of a recording thread.
__attribute__((noinline)) int record_event(Handle *h, RecorderState &state, PyFrameObject *frame, int what,
                                           PyObject *arg) {
    try {
        switch (what) {
        case PyTrace_CALL: {
            PyObject *code = code_of(frame);
            if (is_coroutine_code(code)) {
                h->entry->coroutines_met = true;
                if (!making_coroutine(code, frame)) h->log = &h->entry->tracks->enter(state, code, frame);
            } else {
                state.enter(*h->log, state.code_id(code, frame));
            }
            break;
        }
        case PyTrace_RETURN: {
            // A thread that never called a coroutine returns from plain
            // frames only: no look at the code.
            PyObject *code = h->entry->coroutines_met ? code_of(frame) : nullptr;
            if (!code || !is_coroutine_code(code))
                h->log->ret(rec::clock_ticks());
            else if (!making_coroutine(code, frame))
                h->log = &h->entry->tracks->leave(state, code, frame, how_left(generator_state(frame), arg));
            break;
        }
        case PyTrace_C_CALL:
            state.enter(*h->log, state.builtin_id(arg));
            break;
        case PyTrace_C_RETURN:
        case PyTrace_C_EXCEPTION:
            h->log->ret(rec::clock_ticks());
            break;
        default:
            return 0;
        }
    } catch (const std::exception &) {  // out of memory: keep what is recorded
        state.fail_memory();
        PyEval_SetProfile(nullptr, nullptr);
        return 0;
    }
    if (state.memory.spill().failed()) {
        state.fail_spill();
        PyEval_SetProfile(nullptr, nullptr);
    }
    return 0;
}

// The interpreter reports calls into built-ins (c_call, c_return,
// c_exception) to the profile function whether or not they are recorded:
// those are let go here, before anything else is touched.
int profile(PyObject *obj, PyFrameObject *frame, int what, PyObject *arg) {
    Handle *h = reinterpret_cast<Handle *>(obj);
    RecorderState &state = *h->state;
    if (!state.active) {
        PyEval_SetProfile(nullptr, nullptr);
        return 0;
    }
    if (what >= PyTrace_C_CALL && !state.options.builtins) return 0;
    return record_event(h, state, frame, what, arg);
}

int event_kind(PyObject *event) {
    static const struct {
        const char *text;
        int what;
    } kinds[] = {{"call", PyTrace_CALL}, {"return", PyTrace_RETURN}, {"c_call", PyTrace_C_CALL},
                 {"c_return", PyTrace_C_RETURN}, {"c_exception", PyTrace_C_EXCEPTION}};
    for (const auto &k : kinds)
        if (PyUnicode_Check(event) && PyUnicode_CompareWithASCIIString(event, k.text) == 0) return k.what;
    return -1;
}

constexpr const char *kCapsule = "varbo._recorder.state";

PyObject *first_event(PyObject *capsule, PyObject *const *args, Py_ssize_t nargs) {
    auto *state = static_cast<RecorderState *>(PyCapsule_GetPointer(capsule, kCapsule));
    if (!state) return nullptr;
    if (!state->active || nargs != 3) {
        PyEval_SetProfile(nullptr, nullptr);
        Py_RETURN_NONE;
    }
    PyObject *owner = static_cast<PyObject *>(PyCapsule_GetContext(capsule));
    ThreadEntry &entry = state->add_thread();
    PyRef h = PyRef::steal(reinterpret_cast<PyObject *>(new_handle(*state, &entry, owner)));
    if (!h) return nullptr;
    PyEval_SetProfile(profile, h.get());
    int what = event_kind(args[1]);
    if (what >= 0 && PyFrame_Check(args[0]))
        profile(h.get(), reinterpret_cast<PyFrameObject *>(args[0]), what, args[2] == Py_None ? nullptr : args[2]);
    Py_RETURN_NONE;
}

PyMethodDef kFirstEvent = {"varbo_thread_start", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(first_event)),
                           METH_FASTCALL, "Starts recording a new thread at its first event."};

void release_owner(PyObject *capsule) {
    Py_XDECREF(static_cast<PyObject *>(PyCapsule_GetContext(capsule)));
}

}  // namespace

bool install_on_this_thread(RecorderState &state, PyObject *owner, ThreadEntry *resumed) {
    ThreadEntry &entry = resumed ? *resumed : state.add_thread();
    PyRef h = PyRef::steal(reinterpret_cast<PyObject *>(new_handle(state, &entry, owner)));
    if (!h) return false;
    PyEval_SetProfile(profile, h.get());  // the interpreter holds it now
    return true;
}

void remove_from_this_thread() { PyEval_SetProfile(nullptr, nullptr); }

bool stop_recording(RecorderState &) {
    // The other threads drop the hook at their next event.
    remove_from_this_thread();
    return true;
}

PyObject *thread_starter(RecorderState &state, PyObject *owner) {
    PyRef capsule = PyRef::steal(PyCapsule_New(&state, kCapsule, release_owner));
    if (!capsule) return nullptr;
    PyCapsule_SetContext(capsule.get(), PyRef::borrow(owner).release());  // released by release_owner
    return PyCFunction_New(&kFirstEvent, capsule.get());
}

}  // namespace varbo::hook

#endif  // !VARBO_HOOK_MONITORING
