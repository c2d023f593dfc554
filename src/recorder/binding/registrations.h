// The objects varbo._recorder registers and one registration function per
// class or group, called by the init entry (init.cpp) in this order. The
// binding only registers and converts: what the objects do is in hook/.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "passes/background_writer.h"
#include "hook/named_spans.h"
#include "session/recorder_state.h"
#include "stream/chrome_writer.h"
#include "stream/speedscope_writer.h"

namespace varbo::recorder_binding {

namespace py = pybind11;

// A recording, as Python holds it (see session/recorder_state.h for who
// records what).
struct Recorder {
    std::unique_ptr<hook::RecorderState> state;
    std::unique_ptr<hook::BackgroundWriter> writer = std::make_unique<hook::BackgroundWriter>();
    hook::NamedSpans spans;
};

// `with recorder.span(name):` — a context manager with native __enter__ and
// __exit__, so that no Python frame of its own sits between the span and the
// calls it holds.
struct Span {
    py::object recorder;
    std::string name;
};

struct ChromeTrace {
    std::unique_ptr<rec::ChromeWriter> writer;
};

struct SpeedscopeTrace {
    std::unique_ptr<rec::SpeedscopeWriter> writer;
};

struct TreeTextScan {
    rec::NameTable names;
};

using RecorderClass = py::class_<Recorder>;

// The timeline outputs a read is given, checked to be ChromeTrace or
// SpeedscopeTrace objects (TypeError otherwise) and held as a list.
py::list timeline_list(const py::iterable &timelines);
// Their writers, found open now (ValueError for a closed one).
std::vector<rec::TimelineSink *> timelines_of(const py::list &timelines);
// A text the writers made, as str (bytes that are not UTF-8 kept as
// surrogates); None for none.
py::object text_object(const std::optional<std::string> &text);

void register_errors();
void register_path_texts(py::module_ &m);
void register_results(py::module_ &m);
void register_export_options(py::module_ &m);
RecorderClass register_recorder(py::module_ &m);
void add_recorder_contents(RecorderClass &recorder);
void add_recorder_records(RecorderClass &recorder);
void add_recorder_spans(RecorderClass &recorder);
void register_span(py::module_ &m);
void register_traces(py::module_ &m);
void register_tree_text_scan(py::module_ &m);
void register_process(py::module_ &m);
void register_replay(py::module_ &m);

}  // namespace varbo::recorder_binding
