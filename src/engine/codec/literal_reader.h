// A native reader for the literal texts that str() of a dictionary produces:
// dicts, lists, tuples, str (with the escapes repr writes), int of any size,
// float as repr writes it, True, False, None, nested. For every text it
// accepts it returns exactly what ast.literal_eval returns; anything it does
// not fully recognise is left to ast.literal_eval.
#pragma once

#include <string_view>

#include "capi/py_ref.h"

namespace varbo {

// The value of the UTF-8 literal `text`, or an empty reference (with no
// Python error set) when the text is not one this reader recognises.
PyRef read_literal(std::string_view text);

}  // namespace varbo
