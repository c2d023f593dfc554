// Everything of varbo that leans on the binding library's internals (its
// `detail` namespace) rather than on its public interface. It is written
// against one release: another one fails to compile here, and this header is
// then the one place to check against the new internals.
//
// - argument conversions for a str object, for the three record classes
//   (which refuse an instance holding no record) and for a ForestStats that
//   may be None;
// - reading the record an instance holds, for the fast paths;
// - turning the native exception being handled into the Python error the
//   binding layer would raise;
// - the guard on the common base class of varbo's classes.
//
// Every varbo extension module is built with pybind11 internals of its own
// (CMake target `varbo_binding`), so the common base class and the metaclass
// of its classes are varbo's own objects: nothing set up here reaches a class
// of any other extension.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <string_view>

#include "capi/errors.h"
#include "core/node.h"
#include "core/tree.h"
#include "stats/forest_stats.h"

static_assert(PYBIND11_VERSION_MAJOR == 3 && PYBIND11_VERSION_MINOR == 1 &&
                  PYBIND11_VERSION_PATCH == 0,
              "binding/pybind11_detail.h is written against pybind11 3.1.0: check every use "
              "of its internals here against the new release, then update this check");
static_assert(std::string_view(PYBIND11_INTERNALS_ID).find("_varbo") != std::string_view::npos,
              "varbo's extension modules must be built with pybind11 internals of their own: "
              "link the CMake target varbo_binding");

namespace varbo {

// An argument that must be a Python str object itself (bytes are refused).
struct StrObject {
    pybind11::object obj;
    PyObject *ptr() const noexcept { return obj.ptr(); }
};

// A ForestStats argument that may also be None (no record).
struct ForestStatsOrNone {
    const ForestStats *record = nullptr;
};

// True when `obj` is an instance of `type` (or of a subclass) whose
// constructor has not run, so it holds no record. Python can make one without
// running the constructor (`Node.__new__(Node)`, a subclass whose __init__
// skips the base one, an object left behind by a failed __setstate__); the
// binding library would hand it to a method as uninitialised memory.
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

// The record held by an instance of exactly `type`, or none (a subclass, or
// an object whose constructor has not run).
template <typename T>
std::shared_ptr<T> *holder_of(PyObject *obj, PyTypeObject *type) noexcept {
    if (Py_TYPE(obj) != type) return nullptr;
    auto *inst = reinterpret_cast<pybind11::detail::instance *>(obj);
    if (!inst->simple_layout || !inst->simple_holder_constructed) return nullptr;
    auto vh = inst->get_value_and_holder(nullptr, false);
    return &vh.template holder<std::shared_ptr<T>>();
}

// Sets the Python error that the binding layer raises for the native
// exception being handled; call it inside a catch block.
inline void translate_current_exception() noexcept {
    pybind11::detail::try_translate_exceptions();
}

namespace base_guard {

inline newfunc library_new = nullptr;

inline PyObject *checked_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    if (pybind11::detail::all_type_info(type).empty()) {
        PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
        return nullptr;
    }
    return library_new(type, args, kwargs);
}

}  // namespace base_guard

// The common base class of varbo's classes aborts the whole process when
// asked for an instance of a type that has no registered C++ class behind it
// (`Tree.__mro__[1]()`, or copyreg's protocol 0 and 1 fallback for a Python
// subclass). Makes it refuse that with a TypeError instead; every other
// request goes to the library's own allocator unchanged. Called before the
// classes are registered, so that they inherit the guarded allocator.
inline void guard_instance_base() {
    auto *base =
        reinterpret_cast<PyTypeObject *>(pybind11::detail::get_internals().instance_base);
    if (base && base->tp_new != &base_guard::checked_new) {
        base_guard::library_new = base->tp_new;
        base->tp_new = &base_guard::checked_new;
        PyType_Modified(base);
    }
}

}  // namespace varbo

namespace pybind11::detail {

template <>
struct type_caster<varbo::StrObject> {
    PYBIND11_TYPE_CASTER(varbo::StrObject, const_name("str"));

    bool load(handle src, bool) {
        if (!src || !PyUnicode_Check(src.ptr())) return false;
        value.obj = reinterpret_borrow<object>(src);
        return true;
    }

    static handle cast(const varbo::StrObject &s, return_value_policy, handle) {
        return s.obj.inc_ref();
    }
};

// For `T &`, `const T &` and `T *` arguments of the three record classes,
// `self` included. None does not convert: methods bound from member functions
// take `self` as `T *`, and `Node.span(None)` would otherwise run with a null
// object.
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

template <>
struct type_caster<varbo::ForestStatsOrNone> {
    PYBIND11_TYPE_CASTER(varbo::ForestStatsOrNone, const_name("ForestStats"));

    bool load(handle src, bool convert) {
        if (src.is_none()) return true;
        make_caster<varbo::ForestStats> record;
        if (!record.load(src, convert)) return false;
        value.record = &cast_op<const varbo::ForestStats &>(record);
        return true;
    }

    static handle cast(const varbo::ForestStatsOrNone &, return_value_policy, handle) {
        return none().release();
    }
};

}  // namespace pybind11::detail
