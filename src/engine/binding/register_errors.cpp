#include "capi/errors.h"
#include "capi/py_ref.h"
#include "binding/registrations.h"

namespace varbo {

// Native errors that the binding layer's standard mapping does not cover.
void register_errors() {
    pybind11::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const python_error &) {
            // The interpreter's error indicator is already set: keep that error.
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
        } catch (const type_error &e) {
            PyErr_SetString(PyExc_TypeError, e.what());
        }
    });
}

}  // namespace varbo
