// The interpreter runs a Python signal handler only once its main thread is
// back in the evaluation loop. A main thread that is about to block (on a
// lock or a semaphore) when the signal arrives, or that blocks the signal
// while another thread takes it, then waits on: where the untraced program
// would have been ended by the signal, the traced one would hang before its
// handler could save the recording.
//
// So the arrival of such a signal also starts a timer that interrupts the
// main thread every 100 ms with a signal that does nothing, until the
// handler has begun: the blocking call returns with EINTR, and the
// interpreter runs the handler.
#pragma once

namespace varbo::hook {

// Wraps the handler now installed for `signum` (the interpreter's own) so
// that its arrival starts the interruptions of the calling thread. False
// when it could not be set up.
bool kick_main_thread_on(int signum);

// In a forked child (timers do not survive a fork): the interruptions go
// to the calling thread of this process.
bool kick_this_process();

// The handler has begun: no more interruptions.
void stop_kicking();

}  // namespace varbo::hook
