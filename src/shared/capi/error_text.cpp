/*
 * Carries a pending Python error as one object on either side of Python 3.12: older interpreters
 * hold a type, value and traceback, which are folded into the value and split again on restore.
 * Description goes through str() and then UTF-8, with a fixed placeholder where a step fails.
 */
#include "capi/error_text.h"

namespace varbo {

PyRef take_raised_exception() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    return PyRef::steal(PyErr_GetRaisedException());
#else
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    // The fetched traceback is separate from the value; attaching it keeps it alive after its own
    // reference is dropped below.
    if (value && traceback) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return PyRef::steal(value);
#endif
}

void restore_raised_exception(PyRef exception) noexcept {
    if (!exception) return;
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exception.release());
#else
    PyObject *value = exception.release();
    PyObject *type = reinterpret_cast<PyObject *>(Py_TYPE(value));
    // PyErr_Restore takes over all three references, but Py_TYPE only lends one.
    Py_INCREF(type);
    PyErr_Restore(type, value, PyException_GetTraceback(value));
#endif
}

bool utf8_with_escapes(PyObject *text, std::string &out) {
    PyRef bytes = PyRef::steal(PyUnicode_AsEncodedString(text, "utf-8", "backslashreplace"));
    if (!bytes) {
        PyErr_Clear();
        return false;
    }
    // The explicit length keeps any NUL characters inside the text.
    out.assign(PyBytes_AS_STRING(bytes.get()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.get())));
    return true;
}

std::string describe_exception(PyObject *exception) {
    if (!exception) return "<MESSAGE UNAVAILABLE>";
    std::string text = Py_TYPE(exception)->tp_name;
    text += ": ";
    std::string message;
    PyRef str = PyRef::steal(PyObject_Str(exception));
    if (!str) {
        PyErr_Clear();
        message = "<MESSAGE UNAVAILABLE DUE TO ANOTHER EXCEPTION>";
    } else if (!utf8_with_escapes(str.get(), message)) {
        message = "<MESSAGE UNAVAILABLE DUE TO ANOTHER EXCEPTION>";
    } else if (message.empty()) {
        message = "<EMPTY MESSAGE>";
    }
    return text + message;
}

}  // namespace varbo
