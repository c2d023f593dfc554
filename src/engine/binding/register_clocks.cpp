/*
 * Exposes three native clocks as module functions, which register_fast_paths later puts fast
 * versions in front of.
 */
#include "binding/boundary.h"
#include "binding/registrations.h"
#include "clock/clock.h"

namespace varbo {

void register_clocks(py::module_ &m) {
    m.def("time_s", &time_s);
    m.def("time_ms", &time_ms);
    m.def("time_us", &time_us);
}

}  // namespace varbo
