// What the passes and the recorder give back, as read-only objects.
#include "hook/recording.h"
#include "passes/thread_export.h"
#include "passes/tree_scans.h"
#include "binding/registrations.h"

namespace varbo::recorder_binding {

namespace {

using hook::PassResult;

// Shows Python the results of the passes and the memory figures as classes with read-only
// attributes. They are bound without a constructor, so only C++ code makes them. PassResult has
// what the passes share, and ThreadExport, TreeTextPass and RecordsPass are bound as its
// subclasses with a few fields of their own. Values that sit one level down, in a header's fields,
// or that need converting go through small lambdas; the others are bound directly.
void register_pass_result(py::module_ &m) {
    // All the members here only read, except take_paths, which hands the path columns over and
    // leaves them empty. A caller that wants both the columns and the table has to read the
    // columns first.
    py::class_<PassResult>(m, "PassResult",
                           "One pass over a thread's intervals: its call paths (per path node, in "
                           "pre-order) and the per-function sums the reports make of them.")
        .def_readonly("parent", &PassResult::parent)
        .def_readonly("func", &PassResult::func)
        .def_readonly("calls", &PassResult::calls)
        .def_readonly("total", &PassResult::total)
        .def_readonly("self_time", &PassResult::self_time)
        .def_readonly("functions", &PassResult::functions, "The functions met, as name ids.")
        .def_readonly("path_function", &PassResult::path_function)
        .def_readonly("function_calls", &PassResult::function_calls)
        .def_readonly("function_self", &PassResult::function_self)
        .def_readonly("function_cumulative", &PassResult::function_cumulative)
        .def_readonly("cpu_total", &PassResult::cpu_total, "None unless the recording timed the CPU.")
        .def_readonly("function_cpu_self", &PassResult::function_cpu_self)
        .def_readonly("function_cpu_cumulative", &PassResult::function_cpu_cumulative)
        .def_readonly("edges", &PassResult::edges, "(caller, callee, calls, time) by function index.")
        .def_readonly("longest", &PassResult::longest, "(span, depth, name id), longest first.")
        .def_readonly("timeline", &PassResult::timeline, "(depth, path, start, end).")
        .def_readonly("intervals", &PassResult::intervals)
        .def_readonly("earliest", &PassResult::earliest)
        .def_readonly("top_span", &PassResult::top_span)
        .def_readonly("error", &PassResult::error, "What went wrong; empty when nothing did.")
        .def_property_readonly(
            "text", [](const PassResult &p) { return text_object(p.text); },
            "The tree text, when it was asked for and not written to a file; else None.")
        .def_readonly("cpu", &PassResult::cpu, "The thread's CPU seconds, None when unknown.")
        .def("take_paths", &PassResult::take_table,
             "The call paths as a PathTable (func as path_function numbers them); the path "
             "columns are empty after.");
    // Naming PassResult as the base gives ThreadExport every attribute bound above. It has to come
    // after that binding, as pybind11 refuses a base type it does not know yet.
    py::class_<hook::ThreadExport, PassResult>(m, "ThreadExport", "Recorder.export's pass over a thread.")
        .def_readonly("count", &hook::ThreadExport::count)
        .def_readonly("depth", &hook::ThreadExport::depth);
}

// Binds the header of a tree text and the pass that carries one. tag and error are members of
// TreeTextHead itself, while the other attributes are read out of its fields member, hence the two
// ways of binding. A field added to the header shows up in Python only once it has a line here.
void register_tree_text_results(py::module_ &m) {
    py::class_<hook::TreeTextHead>(m, "TreeTextHeader", "The header line of a tree text.")
        .def_property_readonly("tid", [](const hook::TreeTextHead &h) { return h.fields.tid; })
        .def_readonly("tag", &hook::TreeTextHead::tag)
        .def_property_readonly("mode", [](const hook::TreeTextHead &h) { return h.fields.mode; })
        .def_property_readonly("count", [](const hook::TreeTextHead &h) { return h.fields.count; })
        .def_property_readonly("depth", [](const hook::TreeTextHead &h) { return h.fields.depth; })
        .def_property_readonly("monotonic", [](const hook::TreeTextHead &h) { return h.fields.monotonic; })
        .def_property_readonly("zin_threshold", [](const hook::TreeTextHead &h) { return h.fields.zin_threshold; })
        .def_property_readonly("extra", [](const hook::TreeTextHead &h) { return h.fields.extra; })
        .def_readonly("error", &hook::TreeTextHead::error);
    // A TreeTextPass is a PassResult with the header added, so Python code that reads call paths
    // from a thread's export can read them from a tree text in the same way.
    py::class_<hook::TreeTextPass, PassResult>(m, "TreeTextPass", "TreeTextScan.read's pass over a tree text.")
        .def_readonly("header", &hook::TreeTextPass::header);
}

// Tells a task's file from a thread's. An empty task field becomes nullopt and so None in Python,
// while a filled one is passed on whole, so a caller tests for None and need not look at a length.
std::optional<std::vector<std::string>> task_of(const hook::RecordHead &h) {
    if (h.fields.task.empty()) return std::nullopt;
    return h.fields.task;
}

// Binds the header of a record file and the pass over its records. RecordHead comes to Python both
// by itself, from TreeTextScan.record_header, and as the header of a RecordsPass; first_start_ns
// has a value only in the first case, so None on a pass's header does not mean that the file is
// empty.
void register_record_results(py::module_ &m) {
    using hook::RecordHead;
    py::class_<RecordHead>(m, "RecordHeader", "The header of a record file.")
        .def_property_readonly("pid", [](const RecordHead &h) { return h.fields.pid; })
        .def_property_readonly("ident", [](const RecordHead &h) { return h.fields.ident; })
        .def_property_readonly("unit", [](const RecordHead &h) { return h.fields.unit; })
        .def_property_readonly("clock", [](const RecordHead &h) { return h.fields.clock; })
        .def_property_readonly("thread", [](const RecordHead &h) { return h.fields.thread; })
        .def_property_readonly("program", [](const RecordHead &h) { return h.fields.program; })
        .def_property_readonly("task", &task_of,
                               "A task's file: (task, coroutine, parent, thread); None for a thread's.")
        .def_property_readonly("mode", [](const RecordHead &h) { return h.fields.mode; })
        .def_property_readonly("ticks_per_unit", [](const RecordHead &h) { return h.fields.ticks_per_unit; })
        .def_property_readonly("zin_threshold", [](const RecordHead &h) { return h.fields.zin_threshold; })
        .def_readonly("error", &RecordHead::error)
        .def_readonly("first_start_ns", &RecordHead::first_start_ns,
                      "The start of its first record in nanoseconds, as record_header reads it; else None.");
    // Adds to PassResult what belongs to the reading of a record file. The inherited attributes
    // keep their names, so a report can take this pass in place of a ThreadExport as long as it
    // uses only what PassResult has.
    py::class_<hook::RecordsPass, PassResult>(m, "RecordsPass", "TreeTextScan.read_records's pass over a record file.")
        .def_readonly("header", &hook::RecordsPass::header)
        .def_readonly("count", &hook::RecordsPass::count)
        .def_readonly("kept", &hook::RecordsPass::kept)
        .def_readonly("finished", &hook::RecordsPass::finished)
        .def_readonly("unfinished_calls", &hook::RecordsPass::unfinished_calls)
        .def_readonly("depth", &hook::RecordsPass::depth);
}

// Binds the figures that Recorder.memory() returns. The attributes only read, so nothing set from
// Python can change a recording's budget.
void register_memory_use(py::module_ &m) {
    using hook::MemoryUse;
    py::class_<MemoryUse>(m, "MemoryUse", "How much of its memory budget a recording uses, in bytes.")
        .def_readonly("used", &MemoryUse::used)
        .def_readonly("peak", &MemoryUse::peak)
        .def_readonly("limit", &MemoryUse::limit)
        .def_readonly("spilled_bytes", &MemoryUse::spilled_bytes)
        .def_readonly("spilled_chunks", &MemoryUse::spilled_chunks);
}

}  // namespace

// Registers the result classes with the module. The order matters for the first call: the tree
// text and record results derive from PassResult, and registering them before their base would
// make the import of the module fail. The memory figures depend on none of the others.
void register_results(py::module_ &m) {
    register_pass_result(m);
    register_tree_text_results(m);
    register_record_results(m);
    register_memory_use(m);
}

}  // namespace varbo::recorder_binding
