/*
 * Binds the two zeph string functions; zeph_transform takes str or bytes, while zeph_recover takes
 * a str and reads its UTF-8 bytes itself.
 */
#include "binding/boundary.h"
#include "binding/registrations.h"
#include "zeph/zeph.h"

namespace varbo {

void register_zeph(py::module_ &m) {
    m.def("zeph_transform", [](std::string_view s) { return zeph_transform(s); });
    m.def("zeph_recover", [](const StrObject &s) {
        Py_ssize_t size = 0;
        const char *utf8 = PyUnicode_AsUTF8AndSize(s.ptr(), &size);
        // A str with a lone surrogate has no UTF-8 form; the Python error is already set, so it is
        // passed on.
        if (!utf8) throw py::error_already_set();
        return zeph_recover(std::string_view(utf8, static_cast<size_t>(size)));
    });
}

}  // namespace varbo
