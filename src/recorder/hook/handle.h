// The Python object a hook is bound to: the interpreter hands it back on
// every event, and it keeps the recording's owner alive while it is
// installed.
#pragma once

#include <Python.h>

#include "session/recorder_state.h"

namespace varbo::hook {

struct Handle {
    PyObject_HEAD
    RecorderState *state;
    ThreadEntry *entry;   // the thread, for a per-thread hook
    rec::ThreadLog *log;  // where its calls go now (its log or a track's)
    PyObject *owner;
};

// A new reference, or null with a Python error set.
Handle *new_handle(RecorderState &state, ThreadEntry *entry, PyObject *owner);

#if PY_VERSION_HEX >= 0x030C0000
// A callable the interpreter calls straight through its vectorcall slot
// (sys.monitoring's callbacks): `call` bound to a recording, without the
// argument checks and recursion guard a built-in function's call goes
// through.
struct EventCallback {
    PyObject_HEAD
    vectorcallfunc call;
    RecorderState *state;
    PyObject *handle;  // keeps the recording's owner alive
};

// A new reference to a callback running `call` with `handle`'s recording,
// or null with a Python error set.
PyObject *new_event_callback(Handle *handle, vectorcallfunc call);
#endif

}  // namespace varbo::hook
