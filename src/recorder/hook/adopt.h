// Recording a thread that was already running when the recording began: the
// calls open on it then are entered at that moment, marked inherited (their
// time from then on is counted by their paths, the calls themselves are
// not: they were made before), so that their returns close them and not a
// call recorded later.
#pragma once

#include <Python.h>

#include "session/recorder_state.h"

namespace varbo::hook {

// Starts recording the calling thread (resuming its entry when it has one)
// with the calls open in `frame` and the frames below it entered, outermost
// first, and then the built-in `builtin` when it is not null and built-ins
// are recorded. Coroutine frames are left out: their tracks begin at their
// next resumption. False with a Python error set when the hook could not be
// installed; nothing is done when the recording is not running.
bool adopt_this_thread(RecorderState &state, PyObject *owner, PyFrameObject *frame, PyObject *builtin);

}  // namespace varbo::hook
