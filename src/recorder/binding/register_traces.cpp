// The streaming writers of the timeline exports, ChromeTrace and
// SpeedscopeTrace, and the lists of them the reads are given.
#include "binding/registrations.h"

#include <variant>

namespace varbo::recorder_binding {

namespace {

// Wraps the two streaming timeline writers for Python and turns lists of them into the sinks a
// pass writes to. A trace owns its writer until close resets it; from then on open_writer raises
// ValueError, while events reads 0 and a second close does nothing. timeline_list checks the types
// when options are made, and timelines_of fetches the writers when a pass is about to start, so a
// trace closed in between is noticed there.
rec::ChromeWriter &open_writer(ChromeTrace &c) {
    if (!c.writer) throw py::value_error("the Chrome trace is closed");
    return *c.writer;
}

rec::SpeedscopeWriter &open_writer(SpeedscopeTrace &s) {
    if (!s.writer) throw py::value_error("the speedscope file is closed");
    return *s.writer;
}

// Sets the Python error first and then throws error_already_set, which picks up the pending error.
// The exception carries the message alone, without an errno.
[[noreturn]] void raise_os_error(const std::string &error) {
    PyErr_SetString(PyExc_OSError, error.c_str());
    throw py::error_already_set();
}

// A path, or a descriptor the caller keeps open.
using Out = std::variant<std::string, int>;

rec::FileSink sink_of(const Out &out) {
    // A descriptor is borrowed, so closing the writer leaves it open for the caller, while a path
    // is opened by the sink itself. get_if gives null unless the variant holds an int, so the
    // std::get below meets only a string.
    if (const int *fd = std::get_if<int>(&out)) return rec::FileSink::borrow(*fd);
    return rec::FileSink::open(std::get<std::string>(out));
}

ChromeTrace make_chrome(const Out &out, double origin_ns, const std::string &clock, const std::string &unit,
                        py::object args_of) {
    // Stays an empty std::function when args_of is None, so the writer gets no converter at all.
    // Otherwise the lambda holds args_of by value, which keeps the Python callable alive as long
    // as the writer has the converter.
    rec::ChromeWriter::ArgsOf convert;
    if (!args_of.is_none()) {
        // Called for extras other than the unfinished mark; a failure leaves them out.
        convert = [args_of](std::string_view extra) -> std::string {
            // The writer calls this from C++ in the middle of its output, so a Python error from
            // the callable ends here. A result that is not a str counts the same: a callable that
            // returns a dict gives an empty string, just as one that raises.
            try {
                py::object args = args_of(py::str(extra.data(), extra.size()));
                return py::isinstance<py::str>(args) ? args.cast<std::string>() : std::string();
            } catch (py::error_already_set &) {
                return std::string();
            }
        };
    }
    return ChromeTrace{std::make_unique<rec::ChromeWriter>(sink_of(out), origin_ns, clock, unit, convert)};
}

void close_chrome(ChromeTrace &c) {
    if (!c.writer) return;
    std::string error;
    bool ok = c.writer->close(error);
    // The writer goes before the error is raised, so a trace whose close failed is closed all the
    // same, and calling close again returns at once instead of writing to the file a second time.
    c.writer.reset();
    if (!ok) raise_os_error(error);
}

// Keeps the same order as close_chrome: close, drop the writer, then raise.
void close_speedscope(SpeedscopeTrace &s, const std::vector<std::string> &frames) {
    if (!s.writer) return;
    std::string error;
    bool ok = s.writer->close(frames, error);
    s.writer.reset();
    if (!ok) raise_os_error(error);
}

}  // namespace

// Copies the iterable into a list, since a generator could be walked only once while the list
// serves every later read. The list also holds references to the traces, which keeps them alive
// for as long as the options are.
py::list timeline_list(const py::iterable &timelines) {
    py::list out;
    for (py::handle t : timelines) {
        // timelines_of relies on this check: whatever is not a ChromeTrace it casts to a
        // SpeedscopeTrace.
        if (!py::isinstance<ChromeTrace>(t) && !py::isinstance<SpeedscopeTrace>(t))
            throw py::type_error("timelines: ChromeTrace or SpeedscopeTrace objects");
        out.append(t);
    }
    return out;
}

// The pointers returned belong to the traces, so they are good only while the traces live and stay
// open; the caller keeps the list for as long as it uses them.
std::vector<rec::TimelineSink *> timelines_of(const py::list &timelines) {
    std::vector<rec::TimelineSink *> out;
    for (py::handle t : timelines) {
        if (py::isinstance<ChromeTrace>(t))
            out.push_back(&open_writer(t.cast<ChromeTrace &>()));
        else
            out.push_back(&open_writer(t.cast<SpeedscopeTrace &>()));
    }
    return out;
}

void register_traces(py::module_ &m) {
    py::class_<ChromeTrace>(m, "ChromeTrace")
        .def(py::init(&make_chrome), py::arg("out"), py::arg("origin_ns"), py::arg("clock"), py::arg("unit"),
             py::arg("args_of") = py::none())
        .def("process", [](ChromeTrace &c, uint32_t pid, const std::string &name,
                           int sort_index) { open_writer(c).process(pid, name, sort_index); })
        .def("thread", [](ChromeTrace &c, uint32_t pid, uint32_t tid, const std::string &name,
                          int sort_index) { open_writer(c).thread(pid, tid, name, sort_index); })
        .def_property_readonly("events", [](ChromeTrace &c) { return c.writer ? c.writer->events() : 0; })
        .def("close", &close_chrome);
    // The frames are given at close and not at the start, because the calls are streamed out
    // before all the names are known to the caller; so close takes a required argument here and
    // none for a ChromeTrace.
    py::class_<SpeedscopeTrace>(m, "SpeedscopeTrace")
        .def(py::init([](const Out &out, const std::string &name, double origin_ns) {
                 return SpeedscopeTrace{std::make_unique<rec::SpeedscopeWriter>(sink_of(out), name, origin_ns)};
             }),
             py::arg("out"), py::arg("name"), py::arg("origin_ns"))
        .def(
            "profile", [](SpeedscopeTrace &s, const std::string &json) { open_writer(s).raw_profile(json); },
            py::arg("json"))
        .def_property_readonly("events", [](SpeedscopeTrace &s) { return s.writer ? s.writer->events() : 0; })
        .def("close", &close_speedscope, py::arg("frames"));
}

}  // namespace varbo::recorder_binding
