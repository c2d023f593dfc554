// Pieces shared by every reader and writer of the texts: text fields in and
// out of Python str objects, and numbered fields of a split text.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "capi/py_ref.h"
#include "text/text_buffer.h"

namespace varbo {

using Fields = std::vector<std::string_view>;

// A text field is written as its stored bytes, which must be UTF-8; the
// interpreter's decoder reports a field that is not, in its own words
// (throws python_error).
void check_text_field(std::string_view field);
void append_text_field(TextBuffer &out, std::string_view field);

// The buffer as a new Python str.
PyRef to_str(const TextBuffer &text);

// The UTF-8 bytes of a Python str, valid while the str lives.
std::string_view utf8_of(PyObject *text);

// Field `i`; throws std::invalid_argument(missing) when there is none.
const std::string_view &field_at(const Fields &fields, size_t i, const char *missing);

}  // namespace varbo
