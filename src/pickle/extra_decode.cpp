/*
 * Turns the text of an extra field into a Python dict, trying read_literal first and
 * ast.literal_eval when that gives no value. A result of another type goes through dict(), and an
 * empty text gives a new dict at once. An ordinary exception on the way is described, printed to
 * stdout as a warning and answered with an empty dict, while one outside Exception, such as
 * KeyboardInterrupt, is put back and thrown as python_error.
 */
#include "pickle/extra_decode.h"

#include <cstdio>
#include <string>

#include "pickle/literal_reader.h"

namespace varbo {

namespace {

// "Type: message", the way the binding layer describes a Python error.
std::string describe_error(PyObject *type, PyObject *value) {
    std::string text = reinterpret_cast<PyTypeObject *>(type)->tp_name;
    text += ": ";
    std::string message;
    bool available = false;
    if (value) {
        PyRef str = PyRef::steal(PyObject_Str(value));
        if (str) {
            // A strict encoder would fail on a lone surrogate; backslashreplace writes it as an
            // escape instead.
            PyRef bytes =
                PyRef::steal(PyUnicode_AsEncodedString(str.get(), "utf-8", "backslashreplace"));
            if (bytes) {
                message.assign(PyBytes_AS_STRING(bytes.get()),
                               static_cast<size_t>(PyBytes_GET_SIZE(bytes.get())));
                available = true;
            }
        }
        // The failed str() or encoding left its own error set, which must not stay pending once
        // decode returns a dict normally.
        if (!available) {
            PyErr_Clear();
            message = "<MESSAGE UNAVAILABLE DUE TO ANOTHER EXCEPTION>";
        }
    } else {
        message = "<MESSAGE UNAVAILABLE>";
    }
    if (message.empty()) message = "<EMPTY MESSAGE>";
    return text + message;
}

void print_warning(std::string_view text, const std::string &description) {
    std::fwrite("warning: ", 1, 9, stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fwrite(", error: ", 1, 9, stdout);
    std::fwrite(description.data(), 1, description.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

PyRef ExtraDecoder::decode(std::string_view text) {
    if (text.empty()) return new_dict();
    PyRef value = read_literal(text);
    if (!value) {
        if (!literal_eval_) {
            PyRef ast = PyRef::check(PyImport_ImportModule("ast"));
            // Kept in the member, so later texts skip the import and the attribute lookup.
            literal_eval_ = PyRef::check(PyObject_GetAttrString(ast.get(), "literal_eval"));
        }
        PyRef source = PyRef::steal(
            PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
        // A text that is not UTF-8 leaves value null with the decoder's error set, and so ends in
        // the same handling as a failed literal_eval.
        if (source) value = PyRef::steal(PyObject_CallOneArg(literal_eval_.get(), source.get()));
    }
    // dict() accepts a sequence of pairs, so [(1, 2)] becomes {1: 2}, while 5 raises TypeError and
    // ends in the warning.
    if (value && !PyDict_Check(value.get()))
        value = PyRef::steal(PyObject_CallOneArg(reinterpret_cast<PyObject *>(&PyDict_Type), value.get()));
    if (value) return value;

    PyObject *type, *exc, *trace;
    // Fetching also clears the pending error, which lets describe_error call str() with none set.
    PyErr_Fetch(&type, &exc, &trace);
    PyErr_NormalizeException(&type, &exc, &trace);
    PyRef hold_type = PyRef::steal(type), hold_exc = PyRef::steal(exc), hold_trace = PyRef::steal(trace);
    // An interrupt or an exit request is not a property of the text.
    if (!type || !PyErr_GivenExceptionMatches(type, PyExc_Exception)) {
        PyErr_Restore(hold_type.release(), hold_exc.release(), hold_trace.release());
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "extra decoding failed without an error");
        throw python_error();
    }
    print_warning(text, describe_error(type, exc));
    return new_dict();
}

}  // namespace varbo
