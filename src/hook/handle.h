// The Python object a hook is bound to: the interpreter hands it back on
// every event, and it keeps the recording's owner alive while it is
// installed.
#pragma once

#include <Python.h>

#include "hook/recorder_state.h"

namespace varbo::hook {

struct Handle {
    PyObject_HEAD
    RecorderState *state;
    rec::ThreadLog *log;  // the thread's log, for a per-thread hook
    PyObject *owner;
};

// A new reference, or null with a Python error set.
Handle *new_handle(RecorderState &state, rec::ThreadLog *log, PyObject *owner);

}  // namespace varbo::hook
