// Recorder: its making and its life (start, pause, resume, stop, fork).
#include "hook/adopt.h"
#include "hook/hook.h"
#include "hook/recording.h"
#include "binding/registrations.h"

namespace varbo::recorder_binding {

namespace {

// Makes the Recorder class and binds the calls that drive a recording from start to stop.
// make_recorder turns the keyword arguments into a RecorderState, which the Recorder owns, and the
// later calls pass that state on to the hook functions. Those that also give the hook the
// Recorder's own Python object take self as a py::object instead of a Recorder reference. Where
// start, thread_starter, adopt and resume see the hook report failure, they throw
// error_already_set, which takes up the pending Python error.
Recorder make_recorder(const std::string &unit, int mode, double zin_threshold, bool builtins, size_t max_memory,
                       const std::string &spill_dir, py::object namer, py::object thread_info, bool keep_raw_events,
                       std::vector<std::string> include, std::vector<std::string> exclude, bool skip_imports,
                       uint32_t max_depth, bool cpu, size_t max_paths) {
    hook::RecorderOptions o;
    o.unit = unit;
    o.mode = mode;
    o.zin_threshold = zin_threshold;
    o.builtins = builtins;
    o.max_memory = max_memory;
    o.spill_dir = spill_dir;
    o.keep_raw_events = keep_raw_events;
    o.include = std::move(include);
    o.exclude = std::move(exclude);
    o.skip_imports = skip_imports;
    o.max_depth = max_depth;
    o.cpu = cpu;
    o.max_paths = max_paths;
    Recorder recorder;
    // ptr() lends the two pointers without adding a reference, and the py::object arguments give
    // theirs up when this function returns, so whatever keeps the pointers longer needs references
    // of its own.
    recorder.state = std::make_unique<hook::RecorderState>(o, namer.ptr(), thread_info.ptr());
    return recorder;
}

// The state of a Recorder given as the Python object that keeps it alive.
hook::RecorderState &state_of(const py::object &self) { return *self.cast<Recorder &>().state; }

void start(py::object self, py::object frame) {
    // Without a frame the hook gets Py_None here, not a null pointer as in adopt.
    if (!hook::start_recording(state_of(self), self.ptr(), frame.ptr())) throw py::error_already_set();
}

py::object thread_starter(py::object self) {
    PyObject *fn = hook::thread_starter(state_of(self), self.ptr());
    if (!fn) throw py::error_already_set();
    // The hook hands over a new reference, which steal takes as it is; borrowing would add a
    // second one and the function object would never be freed.
    return py::reinterpret_steal<py::object>(fn);
}

// Turns the Python arguments into the raw pointers the hook takes, None becoming null for both:
// adopt_this_thread(None) arrives as f = nullptr and b = nullptr.
void adopt(py::object self, py::object frame, py::object builtin) {
    // This check has to come before the reinterpret_cast below, which would take any object for a
    // frame.
    if (!frame.is_none() && !PyFrame_Check(frame.ptr())) throw py::type_error("adopt_this_thread takes a frame or None");
    PyObject *b = builtin.is_none() ? nullptr : builtin.ptr();
    auto *f = frame.is_none() ? nullptr : reinterpret_cast<PyFrameObject *>(frame.ptr());
    if (!hook::adopt_this_thread(state_of(self), self.ptr(), f, b))
        throw py::error_already_set();
}

void resume(py::object self) {
    if (!hook::resume_this_thread(state_of(self), self.ptr())) throw py::error_already_set();
}

}  // namespace

// Returns the class object so that add_recorder_contents, add_recorder_records and
// add_recorder_spans can put their methods on the same class. The py::arg names are matched to
// make_recorder's parameters by position, so a new option goes in the same place in both lists;
// two swapped names of the same type would compile and silently exchange their values.
RecorderClass register_recorder(py::module_ &m) {
    RecorderClass recorder(m, "Recorder");
    recorder
        // Every option given, by varbo.recording.RecorderOptions.native().
        .def(py::init(&make_recorder), py::kw_only(), py::arg("unit"), py::arg("mode"), py::arg("zin_threshold"),
             py::arg("builtins"), py::arg("max_memory"), py::arg("spill_dir"), py::arg("namer"),
             py::arg("thread_info"), py::arg("keep_raw_events"), py::arg("include"), py::arg("exclude"),
             py::arg("skip_imports"), py::arg("max_depth"), py::arg("cpu"), py::arg("max_paths"))
        .def("start", &start, py::arg("frame") = py::none())
        .def("thread_starter", &thread_starter)
        .def(
            "pause_this_thread",
            [](Recorder &recorder, const std::vector<std::string> &own) {
                hook::pause_this_thread(*recorder.state, own);
            },
            py::arg("own_names") = std::vector<std::string>())
        .def("resume_this_thread", &resume)
        .def("adopt_this_thread", &adopt, py::arg("frame"), py::arg("builtin") = py::none(),
             "Records the calling thread from now on, the calls open in `frame` (None: none) and below it (and the "
             "built-in `builtin`, when built-ins are recorded) entered now, marked inherited.")
        .def(
            "stop",
            [](Recorder &recorder, const std::vector<std::string> &own, std::optional<uint64_t> owner) {
                // None arrives as an empty optional, so an owner of 0 stays distinct from no
                // owner.
                return hook::stop(*recorder.state, own, owner);
            },
            py::arg("own_names") = std::vector<std::string>(), py::arg("owner") = py::none())
        .def("after_fork", [](py::object self) { hook::after_fork(state_of(self), self.ptr()); })
        .def_property_readonly("failure", [](Recorder &recorder) { return recorder.state->failure; });
    return recorder;
}

}  // namespace varbo::recorder_binding
