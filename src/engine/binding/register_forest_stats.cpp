#include "binding/boundary.h"
#include "binding/registrations.h"
#include "stats/forest_stats.h"
#include "stats/forest_text.h"

namespace varbo {

void register_forest_stats(py::module_ &m) {
    // The class docstring is the module's published text and stays word for
    // word. Its "map like data structure" is the caller's arrangement: trees
    // kept beside the record (say, in dictionaries keyed by id and key). The
    // record itself holds no trees and no mapping, only the fields below.
    py::class_<ForestStats>(m, "ForestStats", R"(
    ForestStats

    ForestStats contains many trees for system statistics collection.
    It is a map like data structure to store all the structural time series data and cache data.
    The mapping relation is defined as:
        id => key => interval tree

    )")
        .def(py::init<>())
        .def("load_tpl", &ForestStats::load_tpl)
        .def("get_dio_bytes_r", &ForestStats::get_dio_bytes_r)
        .def("get_dio_bytes_w", &ForestStats::get_dio_bytes_w)
        .def("get_sio_bytes_r", &ForestStats::get_sio_bytes_r)
        .def("get_sio_bytes_w", &ForestStats::get_sio_bytes_w)
        .def("get_nio_bytes_r", &ForestStats::get_nio_bytes_r)
        .def("get_nio_bytes_w", &ForestStats::get_nio_bytes_w)
        .def_readwrite("dio_bytes_r", &ForestStats::dio_bytes_r)
        .def_readwrite("dio_bytes_w", &ForestStats::dio_bytes_w)
        .def_readwrite("sio_bytes_r", &ForestStats::sio_bytes_r)
        .def_readwrite("sio_bytes_w", &ForestStats::sio_bytes_w)
        .def_readwrite("nio_bytes_r", &ForestStats::nio_bytes_r)
        .def_readwrite("nio_bytes_w", &ForestStats::nio_bytes_w)
        .def_readwrite("overhead_us", &ForestStats::overhead_us)
        .def_readwrite("enabled", &ForestStats::enabled)
        .def_readwrite("attach_timestamp", &ForestStats::attach_timestamp)
        .def_readwrite("varbo_tpl", &ForestStats::varbo_tpl)
        .def_readwrite("fast_fail", &ForestStats::fast_fail)
        .def_readwrite("init_time_us", &ForestStats::init_time_us)
        .def(py::pickle(
            [](const ForestStats &s) { return StrObject{to_object(serialize_forest(s))}; },
            [](const StrObject &state) { return deserialize_forest(state.ptr()); }));
}

}  // namespace varbo
