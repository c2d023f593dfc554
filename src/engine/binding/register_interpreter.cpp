/*
 * Binds two entry points to the interpreter code: mod loads a module or one of its attributes, and
 * _exe runs source text against a dictionary. Both pass on plain object pointers, which stay valid
 * because the call's own arguments hold the objects.
 */
#include "binding/boundary.h"
#include "binding/registrations.h"
#include "interpreter/interpreter.h"

namespace varbo {

void register_interpreter(py::module_ &m) {
    m.def(
        "mod",
        [](const StrObject &module_name, const StrObject &attr, const py::bool_ &verbose) {
            // pybind11 lets only a real bool through for py::bool_, so comparing with Py_True is
            // enough: passing 1 raises TypeError and is not read as false.
            return to_object(load_module(module_name.ptr(), attr.ptr(), verbose.ptr() == Py_True));
        },
        R"(load python module with a string-type module_name, and optionally get its attribute(class/function...), without exception(None will be returned in case of exception))",
        py::arg("module_name") = py::str(""), py::arg("attr") = py::str(""),
        py::arg("verbose") = py::bool_(true));
    m.def(
        "_exe",
        [](std::string_view s, const py::dict &l) { return to_object<py::dict>(execute(s, l.ptr())); },
        R"(
execute python statement s with locals dictionary l, and return l
)",
        py::arg("s") = "", py::arg("l") = py::dict());
}

}  // namespace varbo
