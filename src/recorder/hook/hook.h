// How calls reach the recorder. One backend is built, chosen here by the
// interpreter's version: before 3.12 the C profile function
// (profile_hook.cpp), set on the starting thread and, through
// threading.setprofile, on every thread started later; from 3.12 on
// sys.monitoring (monitoring_hook.cpp), whose events reach every thread and
// whose per-code switch makes filtered code cost nothing.
#pragma once

#include <Python.h>

#include "session/recorder_state.h"

#if PY_VERSION_HEX >= 0x030C0000
#define VARBO_HOOK_MONITORING 1
#else
#define VARBO_HOOK_MONITORING 0
#endif

namespace varbo::hook {

// Whether a built-in call that a filter leaves out is still counted in the
// log: the profile hook matches each c_return with its c_call that way,
// sys.monitoring's callbacks by the built-in's id instead.
constexpr bool kCountsSkippedBuiltins = !VARBO_HOOK_MONITORING;

// "monitoring" or "profile".
extern const char *const kBackend;

// Starts recording the calling thread into a new ThreadEntry (or into
// `resumed`, the thread's own, after a pause). `owner` is the Python object
// that keeps `state` alive; the hook holds it.
bool install_on_this_thread(RecorderState &state, PyObject *owner, ThreadEntry *resumed = nullptr);
// Stops recording the calling thread; other threads go on.
void remove_from_this_thread();
// A callable for threading.setprofile: on a new thread's first event it
// starts recording that thread.
PyObject *thread_starter(RecorderState &state, PyObject *owner);
// Stops recording everywhere and lets go of the interpreter's hooks; false
// with a Python error set when they could not be released.
bool stop_recording(RecorderState &state);

}  // namespace varbo::hook
