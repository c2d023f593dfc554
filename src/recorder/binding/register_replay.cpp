// _replay: events run through a thread log by hand, for the tests.
#include "session/replay.h"
#include "binding/registrations.h"

namespace varbo::recorder_binding {

namespace {

// The memory budget a recording takes unless told otherwise, where Python
// keeps it.
size_t default_max_memory() {
    // Looked up at each call and not kept, so a value changed in Python counts from the next
    // replay on; a failed import comes out as its Python exception.
    return py::module_::import("varbo.recording").attr("DEFAULT_MAX_MEMORY").cast<size_t>();
}

std::string replay(const std::vector<std::pair<std::optional<std::string>, int64_t>> &events,
                   const std::string &unit, int mode, double zin_threshold, std::optional<size_t> max_memory,
                   const std::string &spill_dir, const std::string &tid, const std::string &unfinished,
                   std::optional<int64_t> stop_at, const std::string &record_path,
                   std::optional<std::vector<int64_t>> cpu_clock) {
    // Only None asks for the default: a max_memory of 0 is passed on as a budget of 0.
    size_t budget = max_memory ? *max_memory : default_max_memory();
    // The options are filled by position, so this list has to follow the order in which
    // ReplayOptions declares its fields; neighbours of one type, such as spill_dir and tid, could
    // change places without a compile error.
    return hook::replay(events, hook::ReplayOptions{unit, mode, zin_threshold, budget, spill_dir, tid, unfinished,
                                                    stop_at, record_path, std::move(cpu_clock)});
}

}  // namespace

void register_replay(py::module_ &m) {
    // max_memory defaults to None and not to the number itself, as reading it here would import
    // varbo.recording while this module is still being set up.
    m.def("_replay", &replay, py::arg("events"), py::arg("unit") = "s", py::arg("mode") = 0,
          py::arg("zin_threshold") = 1e-7, py::arg("max_memory") = py::none(), py::arg("spill_dir") = ".",
          py::arg("tid") = "t", py::arg("unfinished") = "", py::arg("stop_at") = py::none(),
          py::arg("record_path") = "", py::arg("cpu_clock") = py::none());
}

}  // namespace varbo::recorder_binding
