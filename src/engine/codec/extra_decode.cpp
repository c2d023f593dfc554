/*
 * Turns the text of an extra dictionary back into a Python dict, trying the native literal reader
 * first and ast.literal_eval when that declines. Both routes meet in one conversion to dict, and
 * one block at the end sorts failures into those that warn and those that propagate.
 */
#include "codec/extra_decode.h"

#include <cstdio>
#include <string>

#include "capi/error_text.h"
#include "codec/literal_reader.h"

namespace varbo {

namespace {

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
    // An empty result means only that the native reader declined, with no Python error pending.
    if (!value) {
        if (!literal_eval_) {
            PyRef ast = PyRef::check(PyImport_ImportModule("ast"));
            literal_eval_ = PyRef::check(PyObject_GetAttrString(ast.get(), "literal_eval"));
        }
        PyRef source = PyRef::steal(
            PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
        // If the bytes are not UTF-8, source is empty and the decoder's pending error falls
        // through to the handling below.
        if (source) value = PyRef::steal(PyObject_CallOneArg(literal_eval_.get(), source.get()));
    }
    // The text "[(1, 2)]" becomes {1: 2} here, while "5" raises a TypeError and ends as a warning.
    if (value && !PyDict_Check(value.get()))
        value = PyRef::steal(PyObject_CallOneArg(reinterpret_cast<PyObject *>(&PyDict_Type), value.get()));
    if (value) return value;

    PyRef error = take_raised_exception();
    // An interrupt or an exit request is not a property of the text.
    if (!error || !PyErr_GivenExceptionMatches(error.get(), PyExc_Exception)) {
        restore_raised_exception(std::move(error));
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "extra decoding failed without an error");
        throw python_error();
    }
    print_warning(text, describe_exception(error.get()));
    return new_dict();
}

}  // namespace varbo
