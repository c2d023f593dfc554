// Rebuilds an extra dictionary from its text, with ast.literal_eval semantics.
#pragma once

#include <string_view>

#include "capi/py_ref.h"

namespace varbo {

class ExtraDecoder {
public:
    // A new dictionary for `text`: empty for an empty text; the literal's
    // value when it is a dict, else dict(value). A text that cannot be read
    // (or whose value dict() refuses) gives a new empty dictionary after one
    // warning line on the process's standard output. Throws python_error when
    // the module "ast" cannot be imported, and for KeyboardInterrupt and
    // other exceptions that are not errors of the text.
    PyRef decode(std::string_view text);

private:
    PyRef literal_eval_;  // imported on first need
};

}  // namespace varbo
