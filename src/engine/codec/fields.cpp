/*
 * Carries text between UTF-8 views and Python str objects and gives checked access to split
 * fields, reporting bad text through Python's own exceptions.
 */
#include "codec/fields.h"

#include <stdexcept>

#include "text/utf8_text.h"

namespace varbo {

void check_text_field(std::string_view field) {
    // Valid text costs no Python object; the decoder runs only to raise its error.
    if (!utf8_valid(field))
        PyRef::check(PyUnicode_DecodeUTF8(field.data(), static_cast<Py_ssize_t>(field.size()), nullptr));
}

void append_text_field(TextBuffer &out, std::string_view field) {
    // Checked before appending, so a refused field leaves the buffer unchanged.
    check_text_field(field);
    out.append(field);
}

PyRef to_str(const TextBuffer &text) {
    return PyRef::check(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

std::string_view utf8_of(PyObject *text) {
    Py_ssize_t size = 0;
    const char *data = PyUnicode_AsUTF8AndSize(text, &size);
    // A str holding a lone surrogate has no UTF-8 form and fails here.
    if (!data) throw python_error();
    return std::string_view(data, static_cast<size_t>(size));
}

const std::string_view &field_at(const Fields &fields, size_t i, const char *missing) {
    if (i >= fields.size()) throw std::invalid_argument(missing);
    return fields[i];
}

}  // namespace varbo
