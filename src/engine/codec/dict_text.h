// The display of an extra dictionary, str(d), and the extra field "{n}#{text}".
#pragma once

#include <Python.h>

#include "text/text_buffer.h"

namespace varbo {

// Appends the UTF-8 bytes of str(dict) and returns its length in characters.
// Dictionaries holding only str, int, float, bool and None keys and values
// are written natively (same characters); others go through the interpreter,
// whose display may run Python code. Throws python_error when str() fails.
size_t append_dict_str(TextBuffer &out, PyObject *dict);

// Appends the extra field: "0#" for a dictionary without entries, otherwise
// the character count of str(dict), "#", and the text itself.
// `scratch` is a reusable work buffer.
void append_extra_field(TextBuffer &out, PyObject *dict, TextBuffer &scratch);

}  // namespace varbo
