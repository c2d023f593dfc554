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

}  // namespace varbo::hook
