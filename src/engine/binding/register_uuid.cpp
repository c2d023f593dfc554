/*
 * Binds uuid(), which takes no arguments, calls next_uuid() once per call and returns the result
 * as a Python str.
 */
#include "binding/boundary.h"
#include "binding/registrations.h"
#include "uuid/uuid.h"

namespace varbo {

void register_uuid(py::module_ &m) {
    m.def("uuid", []() { return to_object<py::str>(next_uuid()); }, R"(
a fast uuid generator by caching.

call uuid() for the first time will pre-generate 10240 uuids in memory

call it before the business logic starts to run
)");
}

}  // namespace varbo
