// Named spans: intervals that Python code opens and closes on its own thread
// of a recording (a test, a notebook cell), each a call of its own in the
// thread's log so that the calls made meanwhile become its children.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

#include "session/recorder_state.h"

namespace varbo::hook {

class NamedSpans {
public:
    // Opens a call named `name` (commas and line breaks made underscores) on
    // the calling thread's log at the clock's reading; false, doing nothing,
    // when the thread is not being recorded. `opener` is the built-in the
    // opening runs in (a span's __enter__, as its type holds it): while
    // built-ins are recorded, the interpreter reports its call (a `with`
    // statement's from 3.14 on, an explicit one on every version), which is
    // then taken back and its return absorbed, as close() does for __exit__.
    bool open(RecorderState &state, std::string_view name, PyObject *opener = nullptr);
    // Closes the innermost span the calling thread opened. The calls still
    // open above it are the closing's own (a span's __exit__, when the
    // interpreter reports it): they are taken back, and their returns are
    // absorbed. False when the thread has no open span in the log.
    bool close(RecorderState &state);
    // The calls of `name` that ended so far on the calling thread, counting
    // the short ones the log dropped; -1 when the thread is not being
    // recorded. Reads the per-path counts: as many steps as distinct paths.
    static int64_t calls_of(RecorderState &state, std::string_view name);

private:
    struct OpenSpan {
        uint64_t ident;  // of its thread
        size_t frame;    // its position on the thread's stack of open calls
        uint32_t name;
    };
    std::vector<OpenSpan> open_;  // a few at a time: searched from the back
};

}  // namespace varbo::hook
