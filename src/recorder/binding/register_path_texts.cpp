#include "paths/path_rows.h"
#include "binding/registrations.h"

namespace varbo::recorder_binding {

namespace {

py::object parse_rows(std::string_view text, size_t names) {
    rec::PathRows rows;
    if (!rec::parse_path_rows(text, names, rows)) return py::none();
    return py::make_tuple(rows.parent, rows.func, rows.calls, rows.total, rows.self_time);
}

}  // namespace

void register_path_texts(py::module_ &m) {
    m.def("path_rows", &rec::path_rows_text, py::arg("parent"), py::arg("func"), py::arg("calls"),
          py::arg("total"), py::arg("self_time"),
          "The rows of a path summary: a line \"parent func calls total self\" per path, the "
          "times as repr writes them.");
    m.def("timeline_json", &rec::timeline_json, py::arg("depth"), py::arg("path"), py::arg("start"),
          py::arg("end"),
          "A timeline's entries as a JSON array of [depth, path, start, end] arrays, the times as "
          "repr writes them.");
    m.def("parse_path_rows", &parse_rows, py::arg("text"), py::arg("names"),
          "The columns (parent, func, calls, total, self) of rows as path_rows writes them, each "
          "line ending in a newline, in pre-order, each function one of `names`; None when a line "
          "is not such a row.");
}

}  // namespace varbo::recorder_binding
