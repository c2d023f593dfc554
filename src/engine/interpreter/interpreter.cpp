#include "interpreter/interpreter.h"

#include <cstdio>
#include <exception>
#include <string>

#include "capi/error_text.h"

namespace varbo {

namespace {

// An absolute import that does not consult the caller's globals: the plain
// PyImport_ImportModule fails with KeyError when they lack "__builtins__",
// which is the very case _exe repairs.
PyRef import(const char *name) {
    return PyRef::check(PyImport_ImportModuleLevel(name, nullptr, nullptr, nullptr, 0));
}

PyRef import_and_get(PyObject *module_name, PyObject *attr) {
    PyRef importlib = import("importlib");
    PyRef module = PyRef::check(
        PyObject_CallMethod(importlib.get(), "import_module", "O", module_name));
    Py_ssize_t attr_size = 0;
    if (!PyUnicode_AsUTF8AndSize(attr, &attr_size)) throw python_error();
    if (attr_size == 0) return module;
    return PyRef::check(PyObject_GetAttr(module.get(), attr));
}

void report_failure(PyObject *module_name, const std::string &message) {
    // The process's standard output, not sys.stdout.
    std::string name;
    if (!utf8_with_escapes(module_name, name)) name = "<unprintable>";
    const std::string line = "mod,129," + name + ": " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

PyRef globals_of_caller() {
    if (PyObject *frame_globals = PyEval_GetGlobals()) return PyRef::borrow(frame_globals);
    PyRef main = import("__main__");
    return PyRef::check(PyObject_GetAttrString(main.get(), "__dict__"));
}

}  // namespace

PyRef load_module(PyObject *module_name, PyObject *attr, bool verbose) {
    std::string message;
    try {
        return import_and_get(module_name, attr);
    } catch (const python_error &) {
        PyRef error = take_raised_exception();
        message = error ? describe_exception(error.get()) : "unknown error";
    } catch (const std::exception &e) {
        message = e.what();
    } catch (...) {
        message = "unknown error";
    }
    PyErr_Clear();
    if (verbose) {
        try {
            report_failure(module_name, message);
        } catch (...) {  // never raise, not even for a failed diagnostic
        }
        PyErr_Clear();
    }
    return PyRef::borrow(Py_None);
}

PyRef execute(std::string_view source, PyObject *locals) {
    PyRef body = PyRef::check(
        PyUnicode_DecodeUTF8(source.data(), static_cast<Py_ssize_t>(source.size()), nullptr));
    PyRef globals = globals_of_caller();
    if (!PyDict_Check(globals.get())) {
        PyErr_SetString(PyExc_TypeError, "globals must be a dict");
        throw python_error();
    }
    PyRef builtins_key = PyRef::check(PyUnicode_FromString("__builtins__"));
    const int has_builtins = PyDict_Contains(globals.get(), builtins_key.get());
    if (has_builtins < 0) throw python_error();
    PyRef builtins = import("builtins");
    if (!has_builtins && PyDict_SetItemString(globals.get(), "__builtins__", builtins.get()) < 0)
        throw python_error();
    PyRef header = PyRef::check(PyUnicode_FromString("# -*- coding: utf-8 -*-\n"));
    PyRef text = PyRef::check(PyUnicode_Concat(header.get(), body.get()));
    // Compiled through the built-in compile() so that a source holding a NUL
    // character is refused as Python refuses it, instead of being cut short.
    PyRef code = PyRef::check(PyObject_CallMethod(builtins.get(), "compile", "Ossii", text.get(),
                                                  "<string>", "exec", 0, 1));
    PyRef::check(PyEval_EvalCode(code.get(), globals.get(), locals));  // value discarded
    return PyRef::borrow(locals);
}

}  // namespace varbo
