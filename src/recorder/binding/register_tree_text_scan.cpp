// TreeTextScan: tree texts and record files read as a stream
// (passes/tree_scans.h), and ScanOptions, what a read makes besides the call
// paths.
#include "passes/tree_scans.h"
#include "binding/registrations.h"

namespace varbo::recorder_binding {

namespace {

// ScanOptions as Python gives them: the traces are held while the options
// live, and found writable when a read uses them.
struct ScanRequest {
    // The timelines member is left alone here; options_of fills it in a copy for each read.
    hook::ScanOptions options;
    // Made by timeline_list, which lets in nothing but ChromeTrace and SpeedscopeTrace objects.
    py::list timelines;
};

// Builds a ScanRequest from the keyword arguments. The timelines are checked first, so a wrong
// object raises TypeError when ScanOptions is made and not later at the read; the other values are
// copied field by field.
ScanRequest make_request(size_t longest, const py::iterable &timelines, uint32_t pid, uint32_t chrome_tid,
                         const std::string &profile_name, double ns_per_unit,
                         const std::string &unfinished, const std::string &inherited,
                         const std::string &inherited_unfinished, const std::string &tree_path,
                         const std::string &tid, const std::string &extra, bool want_text) {
    ScanRequest r;
    r.timelines = timeline_list(timelines);
    hook::ScanOptions &o = r.options;
    o.longest = longest;
    o.pid = pid;
    o.chrome_tid = chrome_tid;
    o.profile_name = profile_name;
    o.ns_per_unit = ns_per_unit;
    o.unfinished = unfinished;
    o.inherited = inherited;
    o.inherited_unfinished = inherited_unfinished;
    o.tree_path = tree_path;
    o.tid = tid;
    o.extra = extra;
    o.want_text = want_text;
    return r;
}

// The options of one read, the writers found open now.
hook::ScanOptions options_of(const std::optional<ScanRequest> &request) {
    // A read without options takes the defaults hook::ScanOptions declares, while ScanOptions() in
    // Python takes those of the binding below. A default changed in one place has to be changed in
    // the other for the two to agree.
    if (!request) return hook::ScanOptions();
    // Works on a copy, so that one ScanOptions can serve several reads: each looks its writers up
    // anew, and no pointer from an earlier read is left in the request.
    hook::ScanOptions o = request->options;
    o.timelines = timelines_of(request->timelines);
    return o;
}

// Makes the getter for one field of the options inside a ScanRequest. def_readonly cannot be used
// for it, as the member pointer belongs to hook::ScanOptions and not to the bound class. For
// example, option(&hook::ScanOptions::pid) gives a lambda that returns r.options.pid.
template <typename T>
auto option(T hook::ScanOptions::*field) {
    return [field](const ScanRequest &r) { return r.options.*field; };
}

// The py::arg names follow make_request's parameters by position, so a new option takes the same
// place in both and gets a property here to be readable. The default ns_per_unit of 1e9 takes a
// tree text's unit for a second: a time of 0.5 is then 500,000,000 ns.
void register_scan_options(py::module_ &m) {
    py::class_<ScanRequest>(m, "ScanOptions", "What TreeTextScan.read and read_records make besides the call paths.")
        .def(py::init(&make_request), py::kw_only(), py::arg("longest") = 10, py::arg("timelines") = py::tuple(),
             py::arg("pid") = 1, py::arg("chrome_tid") = 1, py::arg("profile_name") = "", py::arg("ns_per_unit") = 1e9,
             py::arg("unfinished") = "",
             py::arg("inherited") = "", py::arg("inherited_unfinished") = "", py::arg("tree_path") = "",
             py::arg("tid") = "", py::arg("extra") = "", py::arg("want_text") = false)
        .def_property_readonly("longest", option(&hook::ScanOptions::longest))
        .def_property_readonly("timelines", [](const ScanRequest &r) { return r.timelines; },
                               "The timeline outputs (ChromeTrace, SpeedscopeTrace) that get every interval read.")
        .def_property_readonly("pid", option(&hook::ScanOptions::pid))
        .def_property_readonly("chrome_tid", option(&hook::ScanOptions::chrome_tid))
        .def_property_readonly("profile_name", option(&hook::ScanOptions::profile_name))
        .def_property_readonly("ns_per_unit", option(&hook::ScanOptions::ns_per_unit),
                               "A tree text's nanoseconds a unit (a record file says its own).")
        .def_property_readonly("unfinished", option(&hook::ScanOptions::unfinished))
        .def_property_readonly("inherited", option(&hook::ScanOptions::inherited),
                               "How an inherited call's flags show; a tree text's calls shown so\n"
                               "count by their time alone.")
        .def_property_readonly("inherited_unfinished", option(&hook::ScanOptions::inherited_unfinished),
                               "As inherited, for a call unfinished too.")
        .def_property_readonly("tree_path", option(&hook::ScanOptions::tree_path),
                               "Where a record file's tree text goes; \"\" for none.")
        .def_property_readonly("tid", option(&hook::ScanOptions::tid))
        .def_property_readonly("extra", option(&hook::ScanOptions::extra))
        .def_property_readonly("want_text", option(&hook::ScanOptions::want_text),
                               "A record file's tree text returned (as text), when no path is given.");
}

}  // namespace

// ScanOptions is registered before the class whose methods take it, so that pybind11 can write its
// Python name into their signatures.
void register_tree_text_scan(py::module_ &m) {
    register_scan_options(m);
    // Both reads are given the scan's own names, so the name ids in their results belong to the
    // table names() returns, and ids from two different scans must not be compared. record_header,
    // header and first_start are methods only for convenience: they leave the scan argument unused
    // and work from the path alone.
    py::class_<TreeTextScan>(m, "TreeTextScan")
        .def(py::init<>())
        .def("names", [](TreeTextScan &scan) { return scan.names.all(); })
        .def(
            "read",
            [](TreeTextScan &scan, const std::string &path, std::optional<std::string> text,
               const std::optional<ScanRequest> &options) {
                // options_of runs before the scan starts, so a closed trace raises ValueError with
                // nothing read yet. The options argument holds the trace objects until the call is
                // over, which keeps the writer pointers good for the whole read.
                return hook::scan_tree_text(scan.names, path, text, options_of(options));
            },
            py::arg("path") = "", py::arg("text") = py::none(), py::arg("options") = py::none())
        .def(
            "read_records",
            [](TreeTextScan &scan, const std::string &path, const std::optional<ScanRequest> &options) {
                // Takes its options by the same route as read, so one ScanOptions object works for
                // either kind of file.
                return hook::scan_records(scan.names, path, options_of(options));
            },
            py::arg("path"), py::arg("options") = py::none(),
            "Reads a record file as a stream, as read() reads a tree text, with its header; with "
            "`tree_path`, writes the tree text of its records there too, and with `want_text` and no "
            "path gives it as `text`.")
        .def(
            "record_header", [](TreeTextScan &, const std::string &path) { return hook::read_record_head(path); },
            py::arg("path"),
            "The header of a record file, read alone, with the start of its first record in "
            "nanoseconds (first_start_ns, None when it has none).")
        .def(
            "header", [](TreeTextScan &, const std::string &path) { return hook::read_tree_text_head(path); },
            py::arg("path"))
        .def(
            "first_start",
            [](TreeTextScan &, const std::string &path) { return hook::tree_text_first_start(path); },
            py::arg("path"));
}

}  // namespace varbo::recorder_binding
