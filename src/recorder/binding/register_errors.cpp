#include "capi/py_ref.h"
#include "binding/registrations.h"

namespace varbo::recorder_binding {

// A call into the interpreter that failed below the binding: its error is
// already set.
void register_errors() {
    py::register_local_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const python_error &) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
        }
    });
}

py::object text_object(const std::optional<std::string> &text) {
    if (!text) return py::none();
    return py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(text->data(), static_cast<Py_ssize_t>(text->size()), "surrogateescape"));
}

}  // namespace varbo::recorder_binding
