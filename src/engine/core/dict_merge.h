#pragma once

#include <Python.h>

namespace varbo {

// Assigns every entry of `src` into `dst`, in iteration order. Works on a
// snapshot of the entries, since key hashing and value release may run Python
// code that changes either dictionary. Throws python_error on failure.
void merge_dict_into(PyObject *dst, PyObject *src);

}  // namespace varbo
