// varbo._recorder: the native call recorder and the streaming writers.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <optional>
#include <unordered_set>

#include "hook/hook.h"
#include "hook/named_spans.h"
#include "hook/recorder_state.h"
#include "process/signal_kick.h"
#include "paths/call_paths.h"
#include "stream/chrome_writer.h"
#include "paths/exact_paths.h"
#include "process/folder_removal.h"
#include "paths/live_view.h"
#include "log/log_text.h"
#include "paths/path_profile.h"
#include "paths/path_rows.h"
#include "stream/record_file_reader.h"
#include "stream/speedscope_writer.h"
#include "stream/tree_text_reader.h"
#include "stream/tree_text_writer.h"

namespace py = pybind11;
using namespace varbo;

namespace {

// Tree texts written to files on a thread of their own, one at a time,
// while Python goes on with the reports.
class BackgroundWriter {
public:
    // A std::thread destroyed while joinable ends the process, so the job is joined first.
    ~BackgroundWriter() { wait(); }
    // Blocks until the job before has ended, so two jobs never run at once or share errors_. The
    // job runs without the GIL and must not touch Python objects; it returns an empty string when
    // it went well.
    void start(std::function<std::string()> job) {
        wait();
        thread_ = std::thread([this, job = std::move(job)] {
            std::string error = job();
            if (!error.empty()) errors_.push_back(error);
        });
    }
    std::vector<std::string> wait() {
        // False before the first job and after a join, so waiting again returns at once.
        if (thread_.joinable()) {
            // Writing a large text can take long; other Python threads go on meanwhile. The caller
            // must hold the GIL, which is taken back when this scope ends.
            py::gil_scoped_release unlocked;
            thread_.join();
        }
        // Hands the errors over and leaves the list empty for the next job. The join above makes
        // reading it without a lock correct.
        return std::exchange(errors_, {});
    }

private:
    std::thread thread_;
    std::vector<std::string> errors_;  // written by the thread, read after join
};

// Members are destroyed in reverse order, so `writer` joins its thread before `state` goes: a
// background job reads the logs and names in that state by reference. Keep `state` declared before
// `writer`. Both sit behind pointers, so their addresses stay the same when a Recorder is moved
// into its Python object.
struct Recorder {
    std::unique_ptr<hook::RecorderState> state;
    std::unique_ptr<BackgroundWriter> writer = std::make_unique<BackgroundWriter>();
    hook::NamedSpans spans;
};

// `with recorder.span(name):` — a context manager with native __enter__ and
// __exit__, so that no Python frame of its own sits between the span and the
// calls it holds.
struct Span {
    // A counted reference: the recorder lives at least as long as a span made from it.
    py::object recorder;
    std::string name;
};

// `writer` is null once the trace is closed; open_writer() turns later use into a Python error.
struct ChromeTrace {
    std::unique_ptr<rec::ChromeWriter> writer;
};

// Follows the same rule as ChromeTrace: a null `writer` means closed.
struct SpeedscopeTrace {
    std::unique_ptr<rec::SpeedscopeWriter> writer;
};

// The name table is shared by the reads of one scan, so a function found in several files keeps
// one id across their results, and names() lists them all.
struct TreeTextScan {
    rec::NameTable names;
};

// What every pass over one thread's intervals gives back.
struct PassOptions {
    size_t longest = rec::kLongestKept;
    uint32_t timeline_depth = rec::kTimelineDepth;
    size_t timeline_cap = rec::kTimelineCap;
};

// `cp` finished.
py::dict call_paths_dict(rec::CallPaths &cp) {
    // The path columns (parent, func, calls, total, self_time) are parallel: entry i of each is
    // about path i. The function_ columns are indexed by function instead, and path_function leads
    // from a path to its function.
    py::dict d;
    d["parent"] = cp.parent;
    d["func"] = cp.func;
    d["calls"] = cp.calls;
    d["total"] = cp.total;
    std::vector<double> self_time = cp.self_time();
    // The per-function sums the reports make of the paths.
    rec::PathProfile prof = rec::profile_paths(cp.parent, cp.func, cp.calls, cp.total, self_time);
    // Moved only now, because profile_paths above still needed the values.
    d["self_time"] = std::move(self_time);
    d["functions"] = prof.functions;
    d["path_function"] = prof.path_function;
    d["function_calls"] = prof.calls;
    d["function_self"] = prof.self_time;
    d["function_cumulative"] = prof.cumulative;
    // Without CPU times the three cpu keys are left out altogether, so a caller has to test for
    // them.
    if (!cp.cpu.empty()) {
        // The same sums of the CPU times.
        std::vector<double> cpu_self = cp.cpu_self();
        // The CPU times stand in for the wall totals over the same paths, so these columns use the
        // function order given in "functions".
        rec::PathProfile cpu = rec::profile_paths(cp.parent, cp.func, cp.calls, cp.cpu, cpu_self);
        d["cpu_total"] = cp.cpu;
        d["function_cpu_self"] = std::move(cpu.self_time);
        d["function_cpu_cumulative"] = std::move(cpu.cumulative);
    }
    py::list edges;
    for (const auto &e : prof.edges) edges.append(py::make_tuple(e.caller, e.callee, e.calls, e.time));
    d["edges"] = edges;
    py::list longest;
    for (const auto &l : cp.longest()) longest.append(py::make_tuple(l.span, l.depth, l.name));
    d["longest"] = longest;
    py::list timeline;
    for (const auto &m : cp.timeline) timeline.append(py::make_tuple(m.depth, m.path, m.start, m.end));
    d["timeline"] = timeline;
    d["intervals"] = cp.intervals;
    d["earliest"] = cp.earliest;
    d["top_span"] = cp.top_span;
    return d;
}

// Every use of the writer other than closing and counting events passes through here, so a closed
// trace gives a ValueError and not a null dereference.
rec::ChromeWriter &open_writer(ChromeTrace &c) {
    if (!c.writer) throw py::value_error("the Chrome trace is closed");
    return *c.writer;
}

rec::SpeedscopeWriter &open_writer(SpeedscopeTrace &s) {
    if (!s.writer) throw py::value_error("the speedscope file is closed");
    return *s.writer;
}

// None means that no such output is wanted and gives null, while a closed file throws: the caller
// learns of it before any interval is read.
rec::SpeedscopeWriter *speedscope_of(py::object speedscope) {
    if (speedscope.is_none()) return nullptr;
    return &open_writer(speedscope.cast<SpeedscopeTrace &>());
}

// Works as speedscope_of does. The pointer belongs to the Python object, which the caller must
// hold while it is used.
rec::ChromeWriter *chrome_of(py::object chrome) {
    if (chrome.is_none()) return nullptr;
    return &open_writer(chrome.cast<ChromeTrace &>());
}

// The extra dictionary an interval carries for its flags: by kUnfinished and
// kInherited, none, unfinished, inherited, both.
py::object thread_cpu(Recorder &r, size_t index) {
    // The index is the position in `threads`, and is checked because it comes from Python.
    hook::RecorderState &s = *r.state;
    if (index >= s.threads.size()) throw py::index_error("no such thread");
    // A thread without a CPU clock is given -1, the same as a clock with a negative reading. Zero
    // is a real reading and comes out as 0.0, not None.
    const double cpu = s.threads[index]->cpu ? s.threads[index]->cpu->seconds() : -1.0;
    return cpu >= 0 ? py::object(py::float_(cpu)) : py::object(py::none());
}

// Turns one thread's stopped log into the dict of its reports. A single pass feeds the call paths
// and, when given, the Chrome trace; the tree text is written from the log separately, here or on
// the writer's thread. Failures to read or write go into "error", while wrong use (still
// recording, a bad index, a closed trace) throws.
py::dict export_thread(Recorder &r, size_t index, const std::string &path, bool want_text,
                       const std::string &tid, const std::string &extra, const std::string &unfinished,
                       size_t longest, py::object chrome, uint32_t pid, uint32_t chrome_tid,
                       const std::string &inherited, const std::string &inherited_unfinished,
                       bool background) {
    hook::RecorderState &s = *r.state;
    // The passes below need a log that no longer changes, and stop() is what closes its open
    // calls.
    if (s.active) throw std::runtime_error("stop the recorder first");
    if (index >= s.threads.size()) throw py::index_error("no such thread");
    const rec::ThreadLog &log = *s.threads[index]->log;
    const bool counts_cpu = s.options.cpu;
    rec::TreeHeader header;
    header.tid = tid;
    header.mode = s.options.mode;
    // Calls discovered, which includes the ones too short to have been kept as records.
    header.count = static_cast<int64_t>(log.discovered());
    header.depth = log.tree_depth();
    header.zin_threshold = s.options.zin_threshold;
    header.extra = extra;
    PassOptions o;
    rec::CallPaths cp(longest, o.timeline_depth, o.timeline_cap);
    // A pointer into the state, not a copy, so it stays valid for the whole pass.
    cp.keep_in_timeline(&s.waits);
    std::unique_ptr<rec::ChromeWriter::Source> source;
    // None gives a null writer and no source; a closed trace throws here, before any background
    // job has begun.
    if (rec::ChromeWriter *w = chrome_of(chrome))
        source = std::make_unique<rec::ChromeWriter::Source>(*w, s.names, pid, chrome_tid, s.scale.ticks_per_unit());
    const rec::TimeScale scale = s.scale;
    // Indexed by an interval's flag bits: 0 none, 1 unfinished, 2 inherited, 3 both. Swapping two
    // of them would mislabel calls without an error.
    const rec::FlagTexts extras{{"", unfinished, inherited, inherited_unfinished}};
    // In the background, the text is written while this pass runs (both only
    // read the log).
    const bool in_background = !path.empty() && background;
    if (in_background) {
        // `header` and `path` are copied since they are gone once this function returns. `log` and
        // `s` are references, which the Recorder keeps valid by joining the writer before its
        // state is destroyed. start() also waits here for a job still running.
        r.writer->start([&log, &s, header, extras, path] {
            rec::OutText out(path);
            return rec::write_log_text(log, s.names, header, s.scale, extras, out);
        });
    }
    bool read_ok = true;
    // A Chrome trace needs the single intervals, so having a source forces the walk even when the
    // log is not walkable. Otherwise the sums kept during recording are enough.
    if (log.walkable() || source) {
        // False when the records could not all be read back. The results then cover what came
        // before, and "error" tells so.
        read_ok = log.for_each([&](const rec::Record &rc) {
            rec::Interval iv = rec::interval_of(rc, scale, extras);
            cp.interval(iv);
            if (source) source->interval(iv);
        });
        // The paths have to be finished before the counts are laid over them and before
        // call_paths_dict reads them.
        cp.finish();
        // Every call that ended, the ones too short to keep in the log too.
        rec::use_path_counts(cp, log.path_counts(), scale, counts_cpu);
    } else {
        // Its records are in its record file, not here: what the reports
        // take of them was kept as they ended.
        int64_t first = 0;
        // `first` is set only when first_start() returns true; a log without calls reports 0.0 as
        // its earliest time.
        const double earliest = log.first_start(first) ? scale.value(first) : 0.0;
        rec::use_live_view(cp, log.path_counts(), log.live_view(), scale, log.kept(), earliest, counts_cpu);
    }
    py::dict d = call_paths_dict(cp);
    std::string error = read_ok ? std::string() : "cannot read back the spill file";
    // With no path and no wish for the text, nothing is formatted at all, which spares the
    // costliest part of an export.
    if (!in_background && (!path.empty() || want_text)) {
        rec::OutText out(path);
        std::string failed = rec::write_log_text(log, s.names, header, s.scale, extras, out);
        // An earlier failure to read the log is kept, as it is the likelier cause of a failed
        // write.
        if (error.empty()) error = failed;
        if (want_text) {
            std::string_view t = out.text();
            // Names may hold bytes that are not valid UTF-8; "surrogateescape" turns those into
            // lone surrogates that encode back to the same bytes, where strict decoding would
            // raise. The decoder returns a new reference, hence the steal.
            d["text"] = py::reinterpret_steal<py::object>(
                PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), "surrogateescape"));
        }
    }
    // Does not cover a background write, whose outcome is not known yet at this point.
    d["error"] = error;
    d["count"] = header.count;
    d["depth"] = header.depth;
    d["cpu"] = thread_cpu(r, index);
    return d;
}

// Also used after a failed read: the fields parsed before the failure hold their values and the
// rest their defaults, such as mode 0, depth 1 and threshold 1e-7. The caller adds "error" to tell
// the two cases apart.
py::dict header_dict(const rec::TreeTextRead &r) {
    py::dict d;
    d["tid"] = r.header.tid;
    d["tag"] = r.tag;
    d["mode"] = r.header.mode;
    d["count"] = r.header.count;
    d["depth"] = r.header.depth;
    d["monotonic"] = r.header.monotonic;
    d["zin_threshold"] = r.header.zin_threshold;
    d["extra"] = r.header.extra;
    return d;
}

// Runs events through a thread log and returns the tree text it writes:
// the same path the hook takes, driven with chosen names and times.
std::string replay(const std::vector<std::pair<std::optional<std::string>, int64_t>> &events,
                   const std::string &unit, int mode, double zin_threshold, size_t max_memory,
                   const std::string &spill_dir, const std::string &tid, const std::string &unfinished,
                   std::optional<int64_t> stop_at, const std::string &record_path) {
    // Scale, drop rule and memory are built as a recorder would have them, but local to this call,
    // so replays do not influence one another. Event times are whole clock ticks; `unit` only
    // decides how they are written.
    rec::TimeScale scale(unit);
    rec::DropRule rule(mode, zin_threshold, scale);
    rec::LogMemory memory(max_memory, spill_dir);
    rec::NameTable names;
    rec::ThreadLog log(memory, rule);
    // Attached before the first event, so that the file sees the calls from the beginning.
    if (!record_path.empty()) {
        // Fixed header fields, so that the file is the same on every run.
        rec::RecordFileHeader h;
        h.pid = 4242;
        h.mode = static_cast<uint32_t>(mode);
        h.ident = 7;
        h.ticks_per_unit = scale.ticks_per_unit();
        h.zin_threshold = zin_threshold;
        h.unit = unit;
        h.clock = "CLOCK_MONOTONIC";
        h.thread = "MainThread";
        h.program = "replay.py";
        log.record_into(std::make_unique<rec::RecordFile>(record_path, h), names);
    }
    // An event with a name is a call, one without is a return: [("f", 0), (None, 5)] is a call of
    // f from tick 0 to tick 5.
    for (const auto &[name, t] : events) {
        if (name)
            log.call(names.intern(*name), t);
        else
            log.ret(t);
    }
    // Ends the calls still open at that tick, as stop() does with its stop time. Left out, they
    // are not closed here.
    if (stop_at) log.close_all(*stop_at);
    if (!record_path.empty()) {
        // Closing comes after writing, so the records still waiting in the log reach the file
        // first.
        log.write_records();
        log.close_record_file(false);
    }
    rec::TreeHeader header;
    header.tid = tid;
    header.mode = mode;
    header.count = static_cast<int64_t>(log.discovered());
    header.depth = log.tree_depth();
    header.zin_threshold = zin_threshold;
    rec::OutText out("");
    // The inherited texts stay empty: calls are entered here without the kInherited flag, so those
    // two are never picked.
    rec::write_log_text(log, names, header, scale, rec::FlagTexts{{"", unfinished, "", ""}}, out);
    // Copied out, since the view points into `out`, which ends with this function.
    return std::string(out.text());
}

}  // namespace

// The name here must match the extension's file name, or the import fails. Recorder records and
// exports; TreeTextScan reads saved files back into the same kind of dict; ChromeTrace and
// SpeedscopeTrace are outputs that either can be handed, except that export() takes only the
// Chrome one.
PYBIND11_MODULE(_recorder, m) {
    m.doc() = "The native call recorder of varbo and its streaming writers.";
    m.attr("BACKEND") = hook::kBackend;
    m.attr("LONGEST_KEPT") = rec::kLongestKept;
    // The columns are parallel, as call_paths_dict gives them, and parse_path_rows is the way
    // back.
    m.def("path_rows", &rec::path_rows_text, py::arg("parent"), py::arg("func"), py::arg("calls"),
          py::arg("total"), py::arg("self_time"),
          "The rows of a path summary: a line \"parent func calls total self\" per path, the "
          "times as repr writes them.");
    m.def("timeline_json", &rec::timeline_json, py::arg("depth"), py::arg("path"), py::arg("start"),
          py::arg("end"),
          "A timeline's entries as a JSON array of [depth, path, start, end] arrays, the times as "
          "repr writes them.");
    m.def(
        "parse_path_rows",
        [](std::string_view text, size_t names) -> py::object {
            // Rows parsed before a bad line are dropped with this local: the caller gets all the
            // columns or None, never a part of them.
            rec::PathRows rows;
            if (!rec::parse_path_rows(text, names, rows)) return py::none();
            return py::make_tuple(rows.parent, rows.func, rows.calls, rows.total, rows.self_time);
        },
        py::arg("text"), py::arg("names"),
        "The columns (parent, func, calls, total, self) of rows as path_rows writes them, each "
        "line ending in a newline, in pre-order, each function one of `names`; None when a line "
        "is not such a row.");

    py::class_<Recorder>(m, "Recorder")
        .def(py::init([](const std::string &unit, int mode, double zin_threshold, bool builtins,
                         size_t max_memory, const std::string &spill_dir, py::object namer,
                         py::object thread_info, bool keep_raw_events, std::vector<std::string> include,
                         std::vector<std::string> exclude, bool skip_imports, uint32_t max_depth,
                         py::object task_info, bool cpu) {
                 // Filled by name rather than by position, so that options can be added without
                 // breaking the order. The constructor takes several neighbouring values of one
                 // type, so its py::arg list has to keep the order of the lambda's parameters.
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
                 // `writer` and `spans` take their default initialisers. The three callables go in
                 // as plain pointers while the py::object arguments give up their references on
                 // return, so the state can use them later only through references of its own.
                 return Recorder{
                     std::make_unique<hook::RecorderState>(o, namer.ptr(), thread_info.ptr(), task_info.ptr())};
             }),
             py::arg("unit"), py::arg("mode"), py::arg("zin_threshold"), py::arg("builtins"),
             py::arg("max_memory"), py::arg("spill_dir"), py::arg("namer"), py::arg("thread_info"),
             py::arg("keep_raw_events") = false, py::arg("include") = std::vector<std::string>(),
             py::arg("exclude") = std::vector<std::string>(), py::arg("skip_imports") = false,
             py::arg("max_depth") = 0, py::arg("task_info") = py::none(), py::arg("cpu") = false)
        .def(
            "start",
            [](py::object self, py::object frame) {
                auto &s = *self.cast<Recorder &>().state;
                // Entries in `threads` outlast a stop, so a recorder that has recorded is refused
                // even when it is no longer active. Times and logs of two runs would otherwise
                // mix.
                if (s.active || !s.threads.empty()) throw std::runtime_error("a recorder records once");
                // Set before the hook goes in, and taken back if that fails, so that a failed
                // start can be tried again.
                s.active = true;
                if (!hook::install_on_this_thread(s, self.ptr())) {
                    s.active = false;
                    // The failed install has left a Python exception set; this throw carries it on
                    // to the caller.
                    throw py::error_already_set();
                }
                // Started from a profile function at a call: that call is the first one.
                if (PyFrame_Check(frame.ptr()) && !s.threads.empty()) {
                    // The hook was installed after this frame's call event had passed, so the call
                    // is entered by hand. Without it the frame's return would arrive with no call
                    // to match. The default None is no frame and skips this.
                    auto *f = reinterpret_cast<PyFrameObject *>(frame.ptr());
                    PyCodeObject *code = PyFrame_GetCode(f);
                    Py_DECREF(code);  // the frame holds it
                    // back() is the entry the install above has just added for this thread.
                    s.enter(*s.threads.back()->log, s.code_id(reinterpret_cast<PyObject *>(code), f));
                }
            },
            py::arg("frame") = py::none())
        .def("thread_starter",
             [](py::object self) {
                 auto &s = *self.cast<Recorder &>().state;
                 // Returns a new reference, or null with a Python exception set; the steal below
                 // takes that reference over without raising the count.
                 PyObject *fn = hook::thread_starter(s, self.ptr());
                 if (!fn) throw py::error_already_set();
                 return py::reinterpret_steal<py::object>(fn);
             })
        .def(
            "pause_this_thread",
            [](Recorder &r, const std::vector<std::string> &own) {
                // Comes first, so that nothing done below can itself be recorded.
                hook::remove_from_this_thread();
                // The pausing call itself (a built-in, when those are recorded) never returns here.
                hook::RecorderState &s = *r.state;
                // Null when the calling thread has no entry, in which case there is nothing to
                // tidy up.
                if (hook::ThreadEntry *me = s.thread_by_ident(PyThread_get_thread_ident())) {
                    rec::ThreadLog &log = me->current_log();
                    size_t n = log.open_calls();
                    // Looks at the innermost open call alone. With main, work and pause open and
                    // "pause" in `own`, discard_from(2) leaves main and work open for the resume.
                    if (n && std::find(own.begin(), own.end(), s.names[log.open_name(n - 1)]) != own.end())
                        log.discard_from(n - 1);
                }
            },
            py::arg("own_names") = std::vector<std::string>())
        .def("resume_this_thread",
             [](py::object self) {
                 auto &s = *self.cast<Recorder &>().state;
                 // The existing entry is handed back to the install, so the thread goes on in the
                 // same log, below the calls that were open at the pause, instead of starting a
                 // second one.
                 hook::ThreadEntry *me = s.thread_by_ident(PyThread_get_thread_ident());
                 if (!s.active || !me) throw std::runtime_error("this thread was not recording");
                 if (!hook::install_on_this_thread(s, self.ptr(), me)) throw py::error_already_set();
             })
        .def(
            "stop",
            [](Recorder &r, const std::vector<std::string> &own, std::optional<uint64_t> owner) {
                hook::RecorderState &s = *r.state;
                // Refused from another thread than `owner`: recording goes on.
                if (owner && *owner != PyThread_get_thread_ident()) return false;
                // The stop time is taken once: a second stop() skips this and closes nothing at a
                // later time.
                if (s.active) {
                    s.active = false;
                    s.stop_ticks = rec::clock_ticks();
                }
                // Precedes all work on the logs, which must not grow while they are trimmed and
                // closed.
                if (!hook::stop_recording(s)) throw py::error_already_set();
                std::unordered_set<int64_t> own_ids;
                // Names are turned into ids once, so the search below compares integers and not
                // strings.
                for (const auto &name : own) own_ids.insert(s.names.find(name));
                if (hook::ThreadEntry *me = s.thread_by_ident(PyThread_get_thread_ident())) {
                    // The calls that stop the recorder are not the program's.
                    rec::ThreadLog &log = me->current_log();
                    // Searches from the outermost call inwards and drops the first own call with
                    // all it holds. With main, stop and a helper open and "stop" in `own`,
                    // discard_from(1) leaves main alone. It must run before close_all, which would
                    // turn these calls into records.
                    for (size_t i = 0; i < log.open_calls(); ++i) {
                        if (own_ids.count(log.open_name(i))) {
                            log.discard_from(i);
                            break;
                        }
                    }
                }
                s.forget_empty_tracks();
                for (auto &t : s.threads) {
                    if (t->cpu) {
                        // The order matters: freeze the clock, hold the log at its end reading,
                        // and only then close the open calls, which take their CPU end from that
                        // held value.
                        t->cpu->freeze();
                        // Its open calls end at the thread's reading, taken from here.
                        t->log->cpu_clock().hold(t->cpu->end_ns());
                    }
                    // One stop time serves all threads, so calls still open end at the same moment
                    // in each log.
                    t->log->close_all(s.stop_ticks);
                    t->log->write_records();  // the ends too, should the process die saving
                }
                // True also when the recorder had already been stopped; False is kept for the
                // refusal above.
                return true;
            },
            py::arg("own_names") = std::vector<std::string>(), py::arg("owner") = py::none())
        .def("record_into",
             [](Recorder &r, const std::string &dir, const std::string &program, const std::string &child_prefix) {
                 r.state->record_into(dir, program, child_prefix);
             },
             py::arg("dir"), py::arg("program"), py::arg("child_prefix") = "",
             "Appends each thread's log to a record file in `dir` as it goes, from now on; a forked "
             "child (after after_fork) into the folder `child_prefix` + its pid.")
        .def("close_record_files", [](Recorder &r, bool remove) { r.state->close_record_files(remove); },
             py::arg("remove"), "Closes the record files, removing them with `remove`.")
        .def("thread_cpu", &thread_cpu, py::arg("thread"), "The CPU time of a recorded thread in seconds, None when unknown.")
        .def("finish_record_files", [](Recorder &r) { return r.state->finish_record_files(); },
             "Completes and closes the record files; by thread, the path of its record file "
             "(complete unless writing it failed), or \"\" when it has none.")
        .def("record_files",
             [](Recorder &r) {
                 // Threads without a record file are skipped, so positions here need not match
                 // `threads`. finish_record_files() gives an entry by thread instead.
                 py::list out;
                 for (auto &t : r.state->threads)
                     if (const rec::RecordFile *f = t->log->record_file()) out.append(f->path());
                 return out;
             })
        .def_property_readonly("active", [](Recorder &r) { return r.state->active; })
        .def_property_readonly("failure", [](Recorder &r) { return r.state->failure; })
        .def_property_readonly(
            "tasks",
            [](Recorder &r) {
                // Has one entry for each in `threads`, None included, so an index means the same
                // in both lists.
                py::list out;
                for (auto &t : r.state->threads) {
                    if (t->task)
                        out.append(py::make_tuple(t->task->task, t->task->coroutine, t->task->parent, t->task->thread));
                    else
                        out.append(py::none());
                }
                return out;
            },
            "By thread (as threads gives them): None for a thread, (task, coroutine, parent, thread) "
            "for a track of one, task \"\" for a coroutine driven by hand.")
        .def_property_readonly("threads",
                               [](Recorder &r) {
                                   // The position in this list is the `thread` index that
                                   // export(), thread_cpu() and raw_events() take.
                                   py::list out;
                                   for (auto &t : r.state->threads) out.append(py::make_tuple(t->name, t->ident));
                                   return out;
                               })
        .def("names", [](Recorder &r) { return r.state->names.all(); })
        .def("memory",
             [](Recorder &r) {
                 auto &mem = r.state->memory;
                 py::dict d;
                 d["used"] = mem.used();
                 d["peak"] = mem.peak();
                 d["limit"] = mem.limit();
                 d["spilled_bytes"] = mem.spill().bytes();
                 d["spilled_chunks"] = mem.spilled_chunks();
                 return d;
             })
        .def("earliest",
             [](Recorder &r) -> py::object {
                 // Each log starts with its earliest call.
                 bool have = false;
                 // `have` tells whether `best` holds anything, because any tick count, 0 included,
                 // is a possible start.
                 int64_t best = 0;
                 for (auto &t : r.state->threads) {
                     int64_t first;
                     if (t->log->first_start(first) && (!have || first < best)) {
                         best = first;
                         have = true;
                     }
                 }
                 // No thread has a call yet, so there is no time to give; 0.0 would look like a
                 // real one.
                 if (!have) return py::none();
                 return py::float_(r.state->scale.value(best));
             })
        .def("raw_events",
             [](Recorder &r, size_t index) {
                 auto &s = *r.state;
                 if (index >= s.threads.size()) throw py::index_error("no such thread");
                 py::list out;
                 // Null when raw events were not kept, which gives an empty list and not an error.
                 if (const auto *raw = s.threads[index]->log->raw_events())
                     for (const auto &e : *raw)
                         out.append(py::make_tuple(e.name == rec::kNameMask ? py::object(py::none())
                                                                            : py::str(s.names[e.name]),
                                                   s.scale.value(e.t)));
                 return out;
             })
        .def("export", &export_thread, py::arg("thread"), py::arg("path") = "", py::arg("want_text") = false,
             py::arg("tid") = "", py::arg("extra") = "", py::arg("unfinished") = "", py::arg("longest") = 10,
             py::arg("chrome") = py::none(), py::arg("pid") = 1, py::arg("chrome_tid") = 1,
             py::arg("inherited") = "", py::arg("inherited_unfinished") = "",
             py::arg("background") = false)
        .def("open_span",
             [](Recorder &r, const std::string &name) { return r.spans.open(*r.state, name); },
             py::arg("name"),
             "Opens a call named `name` on the calling thread, when it is being recorded. While "
             "built-ins are recorded, this call is one, and its end would close the span: use span().")
        .def("close_span", [](Recorder &r) { return r.spans.close(*r.state); },
             "Closes the innermost span the calling thread opened.")
        .def("span", [](py::object self, const std::string &name) { return Span{self, name}; },
             py::arg("name"), "A context manager that opens and closes a span named `name`.")
        .def("calls_of",
             [](Recorder &r, const std::string &name) { return hook::NamedSpans::calls_of(*r.state, name); },
             py::arg("name"),
             "Calls of `name` ended so far on the calling thread, short ones included; "
             "-1 when the thread is not being recorded.")
        .def("wait_writes", [](Recorder &r) { return r.writer->wait(); },
             "Waits for the tree texts written in the background; returns what went wrong.")
        .def("after_fork",
             [](py::object self) {
                 // Order is vital here. The open calls are read and the entry is moved out while
                 // the parent's logs still exist; then the old threads go, the memory forgets
                 // them, and the kept log is cleared and refilled before recording goes on.
                 Recorder &r = self.cast<Recorder &>();
                 // In a forked child (only the forking thread lives on): the
                 // log keeps this thread's open calls, marked inherited, and
                 // drops what the parent had completed and its other threads.
                 hook::RecorderState &s = *r.state;
                 // False leaves the files on disk, since the parent is still writing to them.
                 s.close_record_files(false);  // the parent's; the child makes its own
                 auto &threads = s.threads;
                 // Idents are reused once a thread ends: the latest entry is the live one.
                 const uint64_t me = PyThread_get_thread_ident();
                 auto live = std::find_if(threads.rbegin(), threads.rend(),
                                          [me](const auto &t) { return t->ident == me && !t->is_track(); });
                 std::unique_ptr<hook::ThreadEntry> kept;
                 std::vector<rec::ThreadLog::OpenCall> open;
                 if (live != threads.rend()) {
                     // Has to happen before the logs are cleared and the memory forgets its spill
                     // file, as the stack may need both.
                     open = (*live)->log->open_stack();  // may read the spill file
                     // Takes ownership out of the vector, so that clear() below destroys the other
                     // entries but not this one.
                     kept = std::move(*live);
                 }
                 threads.clear();
                 s.memory.forget_after_fork();  // no log of the parent's is left to spill
                 // The forking thread was not being recorded, so the child starts with no threads
                 // at all.
                 if (!kept) return;
                 kept->log->clear();
                 kept->tracks->forget();  // its tasks are the parent's
                 if (kept->cpu) kept->cpu->restart_after_fork();
                 // Each call goes in with its old start time: main entered at tick 100 with the
                 // fork at 500 still starts at 100. kInherited then selects the text that marks it
                 // on export.
                 for (const auto &c : open) kept->log->call(c.name, c.start, rec::kInherited);
                 // Refers to the entry itself and not to the pointer, so it stays valid after the
                 // move on the next line.
                 hook::ThreadEntry &entry = *kept;
                 threads.push_back(std::move(kept));
                 // Follows the push_back, so that the state lists the kept thread when its
                 // recording into files is set up again.
                 s.record_after_fork();
                 // Its calls went to a track the parent keeps.
                 if (s.active && !hook::install_on_this_thread(s, self.ptr(), &entry)) PyErr_Clear();
             });

    py::class_<Span>(m, "Span")
        .def(py::init([](py::object recorder, const std::string &name) {
                 // Checked when the span is made, so the casts in __enter__ and __exit__ always
                 // find a Recorder.
                 if (!py::isinstance<Recorder>(recorder)) throw py::type_error("a span needs a Recorder");
                 return Span{recorder, name};
             }),
             py::arg("recorder"), py::arg("name"))
        .def("__enter__",
             [](py::object self) {
                 // Takes `self` as a Python object in order to return that same object, so that
                 // `with ... as s` binds this span and no copy.
                 Span &sp = self.cast<Span &>();
                 Recorder &r = sp.recorder.cast<Recorder &>();
                 r.spans.open(*r.state, sp.name);
                 return self;
             })
        .def("__exit__",
             [](Span &sp, py::args) {
                 // Closes the innermost span of the calling thread without comparing names, so a
                 // span has to be left on the thread that entered it, in nested order. The
                 // exception arguments are ignored.
                 Recorder &r = sp.recorder.cast<Recorder &>();
                 r.spans.close(*r.state);
                 // False lets an exception raised inside the `with` block go on to the caller.
                 return false;
             })
        .def_property_readonly("name", [](Span &sp) { return sp.name; });

    py::class_<ChromeTrace>(m, "ChromeTrace")
        .def(py::init([](const std::string &path, double origin_ns, const std::string &clock,
                         const std::string &unit, py::object args_of) {
                 // Stays empty when no `args_of` is given, which tells the writer that there is no
                 // conversion.
                 rec::ChromeWriter::ArgsOf convert;
                 if (!args_of.is_none()) {
                     // Called for extras other than the unfinished mark; a failure leaves them out.
                     convert = [args_of](std::string_view extra) -> std::string {
                        // This runs in the middle of writing the trace, where an exception would
                        // leave the output half done, so it is caught here. The lambda holds its
                        // own reference to the callable for as long as the writer lives.
                        try {
                            py::object r = args_of(py::str(extra.data(), extra.size()));
                            // Any result that is not a str, None for instance, counts as no
                            // arguments.
                            return py::isinstance<py::str>(r) ? r.cast<std::string>() : std::string();
                        } catch (py::error_already_set &) {
                            return std::string();
                        }
                    };
                }
                 return ChromeTrace{std::make_unique<rec::ChromeWriter>(path, origin_ns, clock, unit, convert)};
             }),
             py::arg("path"), py::arg("origin_ns"), py::arg("clock"), py::arg("unit"),
             py::arg("args_of") = py::none())
        .def("process", [](ChromeTrace &c, uint32_t pid, const std::string &name,
                           int sort_index) { open_writer(c).process(pid, name, sort_index); })
        .def("thread", [](ChromeTrace &c, uint32_t pid, uint32_t tid, const std::string &name,
                          int sort_index) { open_writer(c).thread(pid, tid, name, sort_index); })
        .def_property_readonly("events", [](ChromeTrace &c) { return c.writer ? c.writer->events() : 0; })
        .def("close", [](ChromeTrace &c) {
            // A second close() does nothing, so it can be called in a `finally` after a normal
            // close.
            if (!c.writer) return;
            std::string error;
            bool ok = c.writer->close(error);
            // Dropped before the error is raised: a trace whose close failed counts as closed and
            // is not tried again.
            c.writer.reset();
            if (!ok) {
                PyErr_SetString(PyExc_OSError, error.c_str());
                throw py::error_already_set();
            }
        });

    py::class_<SpeedscopeTrace>(m, "SpeedscopeTrace")
        .def(py::init([](const std::string &path, const std::string &name, double origin_ns) {
                 // Takes no names yet; they come with close(), once all profiles have been
                 // written.
                 return SpeedscopeTrace{std::make_unique<rec::SpeedscopeWriter>(path, name, origin_ns)};
             }),
             py::arg("path"), py::arg("name"), py::arg("origin_ns"))
        .def("profile", [](SpeedscopeTrace &s, const std::string &json) { open_writer(s).raw_profile(json); },
             py::arg("json"))
        .def_property_readonly("events", [](SpeedscopeTrace &s) { return s.writer ? s.writer->events() : 0; })
        .def(
            "close",
            [](SpeedscopeTrace &s, const std::vector<std::string> &frames) {
                // The sources get no name table, so `frames` supplies the names, and its order
                // must be that of the name ids in the intervals written. As with the Chrome trace,
                // closing twice is harmless.
                if (!s.writer) return;
                std::string error;
                bool ok = s.writer->close(frames, error);
                // Reset before raising, so that the object is closed whatever the outcome.
                s.writer.reset();
                if (!ok) {
                    PyErr_SetString(PyExc_OSError, error.c_str());
                    throw py::error_already_set();
                }
            },
            py::arg("frames"));

    py::class_<TreeTextScan>(m, "TreeTextScan")
        .def(py::init<>())
        .def("names", [](TreeTextScan &t) { return t.names.all(); })
        .def(
            "read",
            [](TreeTextScan &t, const std::string &path, std::optional<std::string> text, size_t longest,
               py::object chrome, uint32_t pid, uint32_t chrome_tid, double ns_per_unit,
               py::object speedscope, const std::string &profile_name) {
                PassOptions o;
                // `cp` is always the first sink; the outputs asked for join it, so one pass over
                // the text serves them all.
                rec::CallPaths cp(longest, o.timeline_depth, o.timeline_cap);
                std::vector<rec::IntervalSink *> sinks{&cp};
                // Declared outside the `if`, because `sinks` keeps a plain pointer to it that must
                // stay valid until the read is over.
                std::unique_ptr<rec::ChromeWriter::Source> source;
                if (rec::ChromeWriter *w = chrome_of(chrome)) {
                    source = std::make_unique<rec::ChromeWriter::Source>(*w, t.names, pid, chrome_tid, ns_per_unit);
                    sinks.push_back(source.get());
                }
                std::unique_ptr<rec::SpeedscopeWriter::Source> evented;
                if (rec::SpeedscopeWriter *w = speedscope_of(speedscope)) {
                    evented = std::make_unique<rec::SpeedscopeWriter::Source>(*w, profile_name, ns_per_unit);
                    sinks.push_back(evented.get());
                }
                // `text` is used only when `path` is empty, as the reader prefers a path.
                rec::TreeTextRead r = read_tree_text(path, text ? std::string_view(*text) : std::string_view(),
                                                     t.names, sinks);
                // Finished even after a failed read, so the dict describes what was read up to the
                // error, and "error" says that it is partial.
                cp.finish();
                if (evented) evented->finish();
                py::dict d = call_paths_dict(cp);
                d["header"] = header_dict(r);
                d["error"] = r.ok ? std::string() : r.error;
                return d;
            },
            py::arg("path") = "", py::arg("text") = py::none(), py::arg("longest") = 10,
            py::arg("chrome") = py::none(), py::arg("pid") = 1, py::arg("chrome_tid") = 1,
            py::arg("ns_per_unit") = 1e9, py::arg("speedscope") = py::none(), py::arg("profile_name") = "")
        .def(
            "read_records",
            [](TreeTextScan &t, const std::string &path, const std::string &unfinished,
               const std::string &inherited, const std::string &inherited_unfinished, size_t longest,
               py::object chrome, uint32_t pid, uint32_t chrome_tid, py::object speedscope,
               const std::string &profile_name, const std::string &tree_path, const std::string &tid,
               const std::string &extra, bool want_text) {
                // Opens the file and interns its names into the scan's table, so `waits` below can
                // be worked out once, before the records are read.
                rec::RecordFileReader r(path, t.names);
                py::dict d;
                std::string error = r.error();
                // A file that cannot be used gives just "error" and the header fields; the path
                // keys are absent.
                if (r.ok()) {
                    PassOptions o;
                    rec::CallPaths cp(longest, o.timeline_depth, o.timeline_cap);
                    const std::vector<uint8_t> waits = t.names.starting_with(rec::kWaitName);  // all named by now
                    cp.keep_in_timeline(&waits);
                    // The unit comes from the file's header, so times come out in the unit that
                    // was recorded and not in one the caller chose.
                    const rec::TimeScale scale(r.header().unit);
                    const rec::FlagTexts extras{{"", unfinished, inherited, inherited_unfinished}};
                    std::vector<rec::IntervalSink *> sinks{&cp};
                    std::unique_ptr<rec::ChromeWriter::Source> source;
                    if (rec::ChromeWriter *w = chrome_of(chrome)) {
                        // Clock ticks are nanoseconds, so the ticks in a unit are also its
                        // nanoseconds: 1e9 for seconds.
                        source = std::make_unique<rec::ChromeWriter::Source>(*w, t.names, pid, chrome_tid,
                                                                             scale.ticks_per_unit());
                        sinks.push_back(source.get());
                    }
                    std::unique_ptr<rec::SpeedscopeWriter::Source> evented;
                    if (rec::SpeedscopeWriter *w = speedscope_of(speedscope)) {
                        evented = std::make_unique<rec::SpeedscopeWriter::Source>(*w, profile_name,
                                                                                  scale.ticks_per_unit());
                        sinks.push_back(evented.get());
                    }
                    // The tree text the same events would have made.
                    std::unique_ptr<rec::OutText> out;
                    std::unique_ptr<rec::TreeTextWriter> text;
                    if (!tree_path.empty() || want_text) {
                        rec::TreeHeader header;
                        header.tid = tid;
                        header.mode = static_cast<int>(r.header().mode);
                        header.count = static_cast<int64_t>(r.count());
                        header.depth = r.depth();
                        header.zin_threshold = r.header().zin_threshold;
                        header.extra = extra;
                        // With an empty path the text stays in memory, from where it is handed
                        // back as "text" below.
                        out = std::make_unique<rec::OutText>(tree_path);
                        // Records carry whole ticks, which the fast form can write: with 9
                        // decimals, 1500000000 ticks become 1.5.
                        text = std::make_unique<rec::TreeTextWriter>(*out, t.names, header,
                                                                     rec::TickText(scale.decimals()));
                        sinks.push_back(text.get());
                    }
                    // The sinks get the same interval one after the other, in the order they were
                    // added. On failure they keep what came before it.
                    const bool read = r.for_each([&](const rec::Record &rc) {
                        const rec::Interval iv = rec::interval_of(rc, scale, extras);
                        for (rec::IntervalSink *sink : sinks) sink->interval(iv);
                    });
                    cp.finish();
                    if (evented) evented->finish();
                    if (text) {
                        // Comes before close(), since it writes the brackets that end the open
                        // elements and the root.
                        text->finish();
                        // close() is called whatever `read` says; its error is kept only when the
                        // records themselves were read, as the reading error set below matters
                        // more.
                        if (!out->close() && read) error = out->error();
                    }
                    if (want_text && tree_path.empty()) {
                        std::string_view t = out->text();
                        d["text"] = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
                            t.data(), static_cast<Py_ssize_t>(t.size()), "surrogateescape"));
                    }
                    if (!read) error = r.error();
                    // Needs finished paths, and adds the calls that were counted but too short to
                    // have a record.
                    rec::use_path_counts(cp, r.paths(), scale);
                    py::dict paths = call_paths_dict(cp);
                    // Merged before the header fields are set, so those win should a key ever be
                    // in both.
                    for (auto item : paths) d[item.first] = item.second;
                }
                d["error"] = error;
                d["pid"] = r.header().pid;
                d["ident"] = r.header().ident;
                d["unit"] = r.header().unit;
                d["clock"] = r.header().clock;
                d["thread"] = r.header().thread;
                d["program"] = r.header().program;
                // Present only for a task's file, so a caller has to test for the key.
                if (!r.header().task.empty()) d["task"] = r.header().task;
                d["mode"] = r.header().mode;
                d["ticks_per_unit"] = r.header().ticks_per_unit;
                d["count"] = r.count();
                d["kept"] = r.kept();
                d["finished"] = r.finished();
                d["unfinished_calls"] = r.unfinished();
                d["depth"] = r.depth();
                return d;
            },
            py::arg("path"), py::arg("unfinished") = "", py::arg("inherited") = "",
            py::arg("inherited_unfinished") = "", py::arg("longest") = 10,
            py::arg("chrome") = py::none(), py::arg("pid") = 1, py::arg("chrome_tid") = 1,
            py::arg("speedscope") = py::none(), py::arg("profile_name") = "", py::arg("tree_path") = "",
            py::arg("tid") = "", py::arg("extra") = "", py::arg("want_text") = false,
            "Reads a record file as a stream: a dict as read() gives, with its header's fields; "
            "with `tree_path`, writes the tree text of its records there too, and with "
            "`want_text` and no path gives it as `text`.")
        .def(
            "record_header",
            [](TreeTextScan &, const std::string &path) {
                rec::RecordFileHeader h;
                std::string error;
                // Stays -1 when the file has no record, which becomes None below; 0 is a possible
                // start.
                int64_t first = -1;
                rec::read_record_header(path, h, error, &first);
                py::dict d;
                d["error"] = error;
                // Clock ticks are nanoseconds.
                d["first_start_ns"] = first >= 0 ? py::object(py::float_(double(first))) : py::object(py::none());
                d["pid"] = h.pid;
                d["ident"] = h.ident;
                d["unit"] = h.unit;
                d["clock"] = h.clock;
                d["thread"] = h.thread;
                d["program"] = h.program;
                if (!h.task.empty()) d["task"] = h.task;
                d["mode"] = h.mode;
                return d;
            },
            py::arg("path"),
            "The header fields of a record file, read alone, and the start of its first record in "
            "nanoseconds (first_start_ns, None when it has none).")
        .def(
            "header",
            [](TreeTextScan &, const std::string &path) {
                // A table of its own keeps this call from adding names to the scan.
                rec::NameTable scratch;
                // No sinks and `header_only`: the call costs the same however long the text is.
                rec::TreeTextRead r = read_tree_text(path, std::string_view(), scratch, {}, true);
                py::dict d = header_dict(r);
                d["error"] = r.ok ? std::string() : r.error;
                return d;
            },
            py::arg("path"))
        .def(
            "first_start",
            [](TreeTextScan &, const std::string &path) -> py::object {
                // The first interval of a tree text; reading stops there.
                struct First : rec::IntervalSink {
                    bool seen = false;
                    double start = 0;
                    void interval(const rec::Interval &iv) override {
                        // Intervals come in pre-order, so the first is an outermost call, and
                        // later ones must not replace its start.
                        if (!seen) start = iv.start;
                        seen = true;
                    }
                } first;
                rec::NameTable scratch;
                // The result is not looked at: a text that breaks after its first interval still
                // gives a start, and one without intervals gives None.
                read_tree_text(path, std::string_view(), scratch, {&first});
                return first.seen ? py::object(py::float_(first.start)) : py::object(py::none());
            },
            py::arg("path"));

    py::class_<rec::FolderRemoval>(m, "FolderRemoval",
                                   "Removes a folder and everything in it on a thread of its own.")
        .def(py::init<std::string>(), py::arg("path"))
        .def(
            "wait",
            [](rec::FolderRemoval &r) {
                // Deleting a large folder can be slow; without this the other Python threads would
                // stand still. The GIL is back before the result is converted.
                py::gil_scoped_release unlocked;
                return r.wait();
            },
            "Waits for the removal; True when everything went.");

    m.def("kick_main_thread_on", &hook::kick_main_thread_on, py::arg("signum"),
          "Makes the arrival of `signum` also interrupt this thread every 100 ms until "
          "stop_kicking(), so that a blocking call returns and its Python handler runs.");
    m.def("kick_this_process", &hook::kick_this_process,
          "In a forked child: the interruptions go to this thread of this process.");
    m.def("stop_kicking", &hook::stop_kicking, "Ends the interruptions: the handler has begun.");

    // The defaults match seconds, 512 << 20 = 536870912 bytes of memory, and no record file. With
    // `stop_at` left at None, no call is closed for the events.
    m.def("_replay", &replay, py::arg("events"), py::arg("unit") = "s", py::arg("mode") = 0,
          py::arg("zin_threshold") = 1e-7, py::arg("max_memory") = size_t(512) << 20,
          py::arg("spill_dir") = ".", py::arg("tid") = "t", py::arg("unfinished") = "",
          py::arg("stop_at") = py::none(), py::arg("record_path") = "");
}
