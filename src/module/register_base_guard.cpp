#include "module/boundary.h"
#include "module/registrations.h"

namespace varbo {

namespace {

newfunc binding_base_new = nullptr;

// The binding library's common base class aborts the whole process when asked
// for an instance of a type that has no registered C++ class behind it (for
// example `Tree.__mro__[1]()`, or copyreg's protocol 0 and 1 fallback for a
// Python subclass). Refuse that with a TypeError instead; every other request
// goes to the library's own allocator unchanged.
PyObject *checked_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    if (py::detail::all_type_info(type).empty()) {
        PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
        return nullptr;
    }
    return binding_base_new(type, args, kwargs);
}

}  // namespace

void register_base_guard() {
    auto *base = reinterpret_cast<PyTypeObject *>(py::detail::get_internals().instance_base);
    if (base && base->tp_new != &checked_new) {
        binding_base_new = base->tp_new;
        base->tp_new = &checked_new;
        PyType_Modified(base);
    }
}

}  // namespace varbo
