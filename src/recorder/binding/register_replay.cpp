// _replay: events run through a thread log by hand, for the tests.
#include "session/replay.h"
#include "binding/registrations.h"

namespace varbo::recorder_binding {

namespace {

std::string replay(const std::vector<std::pair<std::optional<std::string>, int64_t>> &events,
                   const std::string &unit, int mode, double zin_threshold, size_t max_memory,
                   const std::string &spill_dir, const std::string &tid, const std::string &unfinished,
                   std::optional<int64_t> stop_at, const std::string &record_path) {
    return hook::replay(events, hook::ReplayOptions{unit, mode, zin_threshold, max_memory, spill_dir, tid, unfinished,
                                                    stop_at, record_path});
}

}  // namespace

void register_replay(py::module_ &m) {
    m.def("_replay", &replay, py::arg("events"), py::arg("unit") = "s", py::arg("mode") = 0,
          py::arg("zin_threshold") = 1e-7, py::arg("max_memory") = size_t(512) << 20, py::arg("spill_dir") = ".",
          py::arg("tid") = "t", py::arg("unfinished") = "", py::arg("stop_at") = py::none(),
          py::arg("record_path") = "");
}

}  // namespace varbo::recorder_binding
