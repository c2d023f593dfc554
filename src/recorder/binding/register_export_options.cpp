/*
 * Exposes ExportRequest to Python as the class ExportOptions. The constructor gathers its keyword
 * arguments into one native hook::ExportOptions plus a list of timeline outputs, and read-only
 * properties hand the values back, so a request cannot be assigned to after it is made.
 */
#include "binding/export_options.h"

namespace varbo::recorder_binding {

namespace {

// pybind11 pairs these parameters with the py::arg names of register_export_options by position,
// so both lists must keep the same order.
ExportRequest make_request(const std::string &path, bool want_text, const std::string &tid,
                           const std::string &extra, const std::string &unfinished, const std::string &inherited,
                           const std::string &inherited_unfinished, size_t longest, const py::iterable &timelines,
                           uint32_t pid, uint32_t chrome_tid, bool background, bool last) {
    // The values are matched to the fields by position too. Several neighbours are all strings, so
    // two swapped ones would still compile and end up in each other's field.
    ExportRequest r{hook::ExportOptions{path, want_text, tid, extra, unfinished, inherited, inherited_unfinished,
                                        longest, pid, chrome_tid, background, last, {}},
                    timeline_list(timelines)};
    return r;
}

// Makes a property getter from a pointer to member. T is deduced for each field, so one template
// serves the strings, flags and numbers.
template <typename T>
auto option(T hook::ExportOptions::*field) {
    // The auto return type drops the reference, so Python gets a copy of the field. The timelines
    // getter differs: copying a py::list shares the list object, and a change made to it in Python
    // is seen by the request.
    return [field](const ExportRequest &r) { return r.options.*field; };
}

}  // namespace

void register_export_options(py::module_ &m) {
    // With kw_only ahead of every argument, Python callers depend on the names and not on the
    // order, and any argument left out takes the default given here.
    py::class_<ExportRequest>(m, "ExportOptions", "What Recorder.export makes of a thread's pass besides its call paths.")
        .def(py::init(&make_request), py::kw_only(), py::arg("path") = "", py::arg("want_text") = false,
             py::arg("tid") = "", py::arg("extra") = "", py::arg("unfinished") = "", py::arg("inherited") = "",
             py::arg("inherited_unfinished") = "", py::arg("longest") = 10, py::arg("timelines") = py::tuple(),
             py::arg("pid") = 1, py::arg("chrome_tid") = 1, py::arg("background") = false, py::arg("last") = false)
        .def_property_readonly("path", option(&hook::ExportOptions::path), "Where the tree text goes; \"\" for none.")
        .def_property_readonly("want_text", option(&hook::ExportOptions::want_text),
                               "The tree text returned (as text), when no path is given.")
        .def_property_readonly("tid", option(&hook::ExportOptions::tid))
        .def_property_readonly("extra", option(&hook::ExportOptions::extra))
        .def_property_readonly("unfinished", option(&hook::ExportOptions::unfinished))
        .def_property_readonly("inherited", option(&hook::ExportOptions::inherited))
        .def_property_readonly("inherited_unfinished", option(&hook::ExportOptions::inherited_unfinished))
        .def_property_readonly("longest", option(&hook::ExportOptions::longest))
        .def_property_readonly("timelines", [](const ExportRequest &r) { return r.timelines; },
                               "The timeline outputs that get the thread's intervals.")
        .def_property_readonly("pid", option(&hook::ExportOptions::pid))
        .def_property_readonly("chrome_tid", option(&hook::ExportOptions::chrome_tid))
        .def_property_readonly("background", option(&hook::ExportOptions::background),
                               "The tree text written on a thread of its own while the pass runs.")
        .def_property_readonly("last", option(&hook::ExportOptions::last),
                               "The last pass of the thread: its path counts are freed once taken.");
}

}  // namespace varbo::recorder_binding
