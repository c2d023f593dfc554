// Argument conversions for the three record classes that refuse an instance
// holding no record.
//
// Python can make an instance without running its constructor
// (`Node.__new__(Node)`, a subclass whose __init__ skips the base one, an
// object left behind by a failed __setstate__). The binding library would
// hand such an instance to a method as uninitialised memory; these casters
// raise TypeError instead. Every registration unit sees them through
// boundary.h, so every method, property and argument of the three classes is
// covered, including `self`.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "core/errors.h"
#include "core/node.h"
#include "core/tree.h"
#include "stats/forest_stats.h"

namespace varbo {

// True when `obj` is an instance of `type` (or of a subclass) whose
// constructor has not run, so it holds no record.
inline bool holds_no_record(PyObject *obj, PyTypeObject *type) noexcept {
    if (!obj || !type || !PyObject_TypeCheck(obj, type)) return false;
    auto *inst = reinterpret_cast<pybind11::detail::instance *>(obj);
    if (inst->simple_layout) return !inst->simple_holder_constructed;
    return !inst->get_value_and_holder(nullptr, false).holder_constructed();
}

[[noreturn]] inline void refuse_uninitialised(PyObject *obj) {
    throw type_error(std::string(Py_TYPE(obj)->tp_name) +
                     " object is not initialised: its __init__ or __setstate__ has not run");
}

}  // namespace varbo

namespace pybind11::detail {

// For `T &`, `const T &` and `T *` arguments. None does not convert: methods
// bound from member functions take `self` as `T *`, and `Node.span(None)`
// would otherwise run with a null object.
template <typename T>
class record_caster : public type_caster_base<T> {
public:
    bool load(handle src, bool convert) {
        if (src.is_none()) return false;
        if (varbo::holds_no_record(src.ptr(), this->typeinfo ? this->typeinfo->type : nullptr))
            varbo::refuse_uninitialised(src.ptr());
        return type_caster_base<T>::load(src, convert);
    }
};

// For `std::shared_ptr<T>` arguments (None still converts to an empty pointer).
template <typename T>
class record_holder_caster : public copyable_holder_caster<T, std::shared_ptr<T>> {
public:
    bool load(handle src, bool convert) {
        if (varbo::holds_no_record(src.ptr(), this->typeinfo ? this->typeinfo->type : nullptr))
            varbo::refuse_uninitialised(src.ptr());
        return copyable_holder_caster<T, std::shared_ptr<T>>::load(src, convert);
    }
};

template <>
class type_caster<varbo::Node> : public record_caster<varbo::Node> {};
template <>
class type_caster<varbo::Tree> : public record_caster<varbo::Tree> {};
template <>
class type_caster<varbo::ForestStats> : public record_caster<varbo::ForestStats> {};
template <>
class type_caster<std::shared_ptr<varbo::Node>> : public record_holder_caster<varbo::Node> {};
template <>
class type_caster<std::shared_ptr<varbo::Tree>> : public record_holder_caster<varbo::Tree> {};

}  // namespace pybind11::detail
