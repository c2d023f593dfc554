/*
 * Merges one dict into another in two passes, first taking owned references to the entries and
 * then storing them.
 */
#include "core/dict_merge.h"

#include <vector>

#include "capi/py_ref.h"

namespace varbo {

void merge_dict_into(PyObject *dst, PyObject *src) {
    // Declared first and so released last: dst outlives both the stores and the release of the
    // pairs.
    PyRef hold_dst = PyRef::borrow(dst);
    // Small dictionaries (the usual case) stay on the native stack.
    constexpr Py_ssize_t inline_pairs = 8;
    PyRef small[inline_pairs * 2];
    std::vector<PyRef> large;
    PyRef *pairs = small;
    Py_ssize_t n = PyDict_GET_SIZE(src);
    // Eight entries fill the 16 local slots; nine need 18 and go to the vector.
    if (n > inline_pairs) {
        large.resize(static_cast<size_t>(n) * 2);
        pairs = large.data();
    }
    Py_ssize_t pos = 0, i = 0;
    PyObject *key, *value;
    while (i < n && PyDict_Next(src, &pos, &key, &value)) {
        pairs[2 * i] = PyRef::borrow(key);
        pairs[2 * i + 1] = PyRef::borrow(value);
        ++i;
    }
    for (Py_ssize_t k = 0; k < i; ++k)
        if (PyDict_SetItem(dst, pairs[2 * k].get(), pairs[2 * k + 1].get()) < 0)
            throw python_error();
}

}  // namespace varbo
