// How calls reach the recorder: the interpreter's C profile function, set on
// the starting thread and, through threading.setprofile, on every thread
// started later.
#pragma once

#include <Python.h>

#include "hook/recorder_state.h"

namespace varbo::hook {

// Sets the hook on the calling thread, logging into a new ThreadEntry (or
// into `resumed`, the thread's own, after a pause). `owner` is the Python
// object that keeps `state` alive; the hook holds it.
bool install_on_this_thread(RecorderState &state, PyObject *owner, ThreadEntry *resumed = nullptr);
// Removes the hook from the calling thread.
void remove_from_this_thread();
// A callable for threading.setprofile: on a new thread's first event it sets
// the hook there and records that event.
PyObject *thread_starter(RecorderState &state, PyObject *owner);

}  // namespace varbo::hook
