// TreeTextScan: tree texts and record files read as a stream (hook/tree_scans.h).
#include "hook/tree_scans.h"
#include "recorder_binding/registrations.h"

namespace varbo::recorder_binding {

namespace {

// Gathers the options that read() and read_records() have in common, so both entry points treat
// them alike. Whatever is not assigned here keeps the initial value ScanOptions gives it until the
// caller sets it; an option meant for both belongs here.
hook::ScanOptions scan_options(size_t longest, const py::object &chrome, uint32_t pid, uint32_t chrome_tid,
                               const py::object &speedscope, const std::string &profile_name) {
    hook::ScanOptions o;
    o.longest = longest;
    o.chrome = chrome_of(chrome);
    o.pid = pid;
    o.chrome_tid = chrome_tid;
    o.speedscope = speedscope_of(speedscope);
    o.profile_name = profile_name;
    return o;
}

// Passes the scan's own names to the scanner, as read_records() does, so calls on one TreeTextScan
// work with the same table that names() reports from. A text of None arrives as an empty optional,
// which stays distinct from an empty string.
hook::TreeTextPass read(TreeTextScan &scan, const std::string &path, std::optional<std::string> text,
                        size_t longest, py::object chrome, uint32_t pid, uint32_t chrome_tid, double ns_per_unit,
                        py::object speedscope, const std::string &profile_name) {
    hook::ScanOptions o = scan_options(longest, chrome, pid, chrome_tid, speedscope, profile_name);
    // Set only on this path: read_records() takes no unit from Python and leaves the ScanOptions
    // value in place.
    o.ns_per_unit = ns_per_unit;
    return hook::scan_tree_text(scan.names, path, text, o);
}

// Takes two separate thread values: chrome_tid is a number and goes through the shared options,
// while tid is a string and is set only here.
hook::RecordsPass read_records(TreeTextScan &scan, const std::string &path, const std::string &unfinished,
                               const std::string &inherited, const std::string &inherited_unfinished, size_t longest,
                               py::object chrome, uint32_t pid, uint32_t chrome_tid, py::object speedscope,
                               const std::string &profile_name, const std::string &tree_path, const std::string &tid,
                               const std::string &extra, bool want_text) {
    hook::ScanOptions o = scan_options(longest, chrome, pid, chrome_tid, speedscope, profile_name);
    o.unfinished = unfinished;
    o.inherited = inherited;
    o.inherited_unfinished = inherited_unfinished;
    o.tree_path = tree_path;
    o.tid = tid;
    o.extra = extra;
    o.want_text = want_text;
    return hook::scan_records(scan.names, path, o);
}

}  // namespace

// pybind11 pairs each py::arg with a C++ parameter by position, not by name, so the lists must
// follow the order of read() and read_records() after the scan itself. Many neighbours are
// strings, and a swapped pair would still compile and send values to the wrong option.
// record_header, header and first_start are methods too, but ignore their instance and leave its
// names untouched.
void register_tree_text_scan(py::module_ &m) {
    py::class_<TreeTextScan>(m, "TreeTextScan")
        .def(py::init<>())
        .def("names", [](TreeTextScan &scan) { return scan.names.all(); })
        .def("read", &read, py::arg("path") = "", py::arg("text") = py::none(), py::arg("longest") = 10,
             py::arg("chrome") = py::none(), py::arg("pid") = 1, py::arg("chrome_tid") = 1,
             py::arg("ns_per_unit") = 1e9, py::arg("speedscope") = py::none(), py::arg("profile_name") = "")
        .def("read_records", &read_records, py::arg("path"), py::arg("unfinished") = "", py::arg("inherited") = "",
             py::arg("inherited_unfinished") = "", py::arg("longest") = 10, py::arg("chrome") = py::none(),
             py::arg("pid") = 1, py::arg("chrome_tid") = 1, py::arg("speedscope") = py::none(),
             py::arg("profile_name") = "", py::arg("tree_path") = "", py::arg("tid") = "", py::arg("extra") = "",
             py::arg("want_text") = false,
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
