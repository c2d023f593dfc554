// Named spans: Recorder's methods for them and the Span context manager.
#include "binding/registrations.h"

namespace varbo::recorder_binding {

namespace {

// Binds named spans in two forms: open_span and close_span on a Recorder, and Span, a context
// manager that works through the same recorder.spans. A Span holds its Recorder as a Python
// object, which keeps the recorder alive as long as the span, and enter and leave cast it back to
// reach the state. The type is checked when a Span is built from Python, so a wrong object fails
// there and not in the middle of a with statement.
Span make_span(py::object recorder, const std::string &name) {
    if (!py::isinstance<Recorder>(recorder)) throw py::type_error("a span needs a Recorder");
    return Span{recorder, name};
}

// Takes self as a Python object because it needs the object's type and has to return that same
// object, which is what `with ... as` binds.
py::object enter(py::object self) {
    Span &span = self.cast<Span &>();
    Recorder &recorder = span.recorder.cast<Recorder &>();
    // The method as the type holds it (a `with` statement calls that one).
    py::object opener = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(Py_TYPE(self.ptr())))
                            .attr("__dict__")["__enter__"];
    // Passes the opener as a bare pointer; the local variable holds its reference until the call
    // returns.
    recorder.spans.open(*recorder.state, span.name, opener.ptr());
    return self;
}

// The py::args take in the exception type, value and traceback that a with statement passes. The
// span is closed whether or not there was an exception, and returning false lets the exception go
// on.
bool leave(Span &span, py::args) {
    Recorder &recorder = span.recorder.cast<Recorder &>();
    recorder.spans.close(*recorder.state);
    return false;
}

}  // namespace

void add_recorder_spans(RecorderClass &recorder) {
    recorder
        .def(
            "open_span",
            [](Recorder &recorder, const std::string &name) { return recorder.spans.open(*recorder.state, name); },
            py::arg("name"),
            "Opens a call named `name` on the calling thread, when it is being recorded. While "
            "built-ins are recorded, this call is one, and its end would close the span: use span().")
        .def(
            "close_span", [](Recorder &recorder) { return recorder.spans.close(*recorder.state); },
            "Closes the innermost span the calling thread opened.")
        .def(
            "span", [](py::object self, const std::string &name) { return Span{self, name}; }, py::arg("name"),
            "A context manager that opens and closes a span named `name`.")
        .def(
            "calls_of",
            [](Recorder &recorder, const std::string &name) {
                // calls_of is a static function: the count comes from the recording state alone,
                // with no part played by recorder.spans.
                return hook::NamedSpans::calls_of(*recorder.state, name);
            },
            py::arg("name"),
            "Calls of `name` ended so far on the calling thread, short ones included; "
            "-1 when the thread is not being recorded.");
}

void register_span(py::module_ &m) {
    py::class_<Span>(m, "Span")
        .def(py::init(&make_span), py::arg("recorder"), py::arg("name"))
        .def("__enter__", &enter)
        .def("__exit__", &leave)
        .def_property_readonly("name", [](Span &span) { return span.name; });
}

}  // namespace varbo::recorder_binding
