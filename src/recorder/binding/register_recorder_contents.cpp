// Recorder: what it recorded (threads, names, memory) and its passes.
#include "hook/recording.h"
#include "binding/export_options.h"

namespace varbo::recorder_binding {

namespace {

// Gives Python what a Recorder has gathered (threads, tasks, names, raw events, memory and CPU
// time) and runs the export pass over one thread. The per-thread lists walk state->threads in the
// same order, so one position means the same track in tasks, threads and folded as long as no
// track is added between the calls. raw_events, thread_cpu and export each take the index of one
// thread.
py::list tasks(Recorder &recorder) {
    py::list out;
    for (auto &t : recorder.state->threads) {
        // A plain thread gets a None rather than being skipped, which keeps the positions in step
        // with those of threads.
        if (t->task)
            out.append(py::make_tuple(t->task->task, t->task->coroutine, t->task->parent, t->task->thread));
        else
            out.append(py::none());
    }
    return out;
}

py::list threads(Recorder &recorder) {
    py::list out;
    for (auto &t : recorder.state->threads) out.append(py::make_tuple(t->name, t->ident));
    return out;
}

// Gives each event as (name, time). kNameMask in the name field marks an event without a name, so
// it is tested before the field is used as an index into state.names and comes out as None; the
// time goes from ticks through state.scale.
py::list raw_events(Recorder &recorder, size_t index) {
    const hook::RecorderState &state = *recorder.state;
    py::list out;
    // raw_events() is null when the log has none to give, and the list then stays empty.
    if (const auto *raw = hook::thread_at(state, index).log->raw_events())
        for (const auto &e : *raw)
            out.append(py::make_tuple(e.name == rec::kNameMask ? py::object(py::none()) : py::str(state.names[e.name]),
                                      state.scale.value(e.t)));
    return out;
}

// Runs the pass with the writers looked up now, not when the options were made: timelines_of
// raises ValueError for a trace closed since then, before the pass has begun. The options hold
// bare pointers to those writers, and `asked` keeps the trace objects alive until the pass
// returns.
hook::ThreadExport export_thread(Recorder &recorder, size_t index, std::optional<ExportRequest> request) {
    // Without options a default ExportRequest is used, so both cases take the same path below.
    const ExportRequest asked = request ? *request : ExportRequest();
    hook::ExportOptions options = asked.options;
    options.timelines = timelines_of(asked.timelines);
    return hook::export_thread(*recorder.state, *recorder.writer, index, options);
}

}  // namespace

void add_recorder_contents(RecorderClass &recorder) {
    recorder
        .def_property_readonly("tasks", &tasks,
                               "By thread (as threads gives them): None for a thread, (task, coroutine, parent, "
                               "thread) for a track of one, task \"\" for a coroutine driven by hand.")
        .def_property_readonly("threads", &threads)
        .def_property_readonly(
            "folded",
            [](Recorder &recorder) {
                py::list out;
                for (auto &t : recorder.state->threads) out.append(t->folded);
                return out;
            },
            "By thread (as threads gives them): how many ended tracks a fold holds, 0 for a thread or a "
            "track kept whole.")
        .def("names", [](Recorder &recorder) { return recorder.state->names.all(); })
        .def("memory", [](Recorder &recorder) { return hook::memory_use(*recorder.state); })
        .def("raw_events", &raw_events)
        .def("thread_cpu",
             [](Recorder &recorder, size_t thread) { return hook::thread_cpu(*recorder.state, thread); },
             py::arg("thread"), "The CPU time of a recorded thread in seconds, None when unknown.")
        .def("export", &export_thread, py::arg("thread"), py::arg("options") = py::none(),
             "One pass over a recorded thread, the recorder stopped; `options` (ExportOptions) says "
             "what else it makes.")
        .def(
            "wait_writes", [](Recorder &recorder) { return recorder.writer->wait(); },
            "Waits for the tree texts written in the background; returns what went wrong.");
}

}  // namespace varbo::recorder_binding
