// The interpreter's pending error as one exception object, and the one-line
// "TypeName: message" text that describes it.
#pragma once

#include <string>

#include "capi/py_ref.h"

namespace varbo {

// Takes (and clears) the pending error; empty when none is pending.
PyRef take_raised_exception() noexcept;
// Makes an exception taken by take_raised_exception the pending error again.
void restore_raised_exception(PyRef exception) noexcept;

// The UTF-8 form of a str, with backslash escapes for what the codec refuses
// (lone surrogates). False, with no error pending, when even that fails.
bool utf8_with_escapes(PyObject *text, std::string &out);

// "TypeName: message" for an exception object, on one line (traceback frames
// are left out). A message that cannot be had, or is empty, is named as such.
// Leaves no error pending.
std::string describe_exception(PyObject *exception);

}  // namespace varbo
