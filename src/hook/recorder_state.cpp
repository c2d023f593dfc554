/*
 * Gives each Python code object or built-in a name id and owns one log per recorded thread. The
 * first meeting calls the Python namer, interns the text and caches the id by address; references
 * in pinned_ last until destruction, so a cached address cannot pass to another object. Thread
 * logs share one memory budget and drop rule, and a spill failure ends recording for all of them.
 * Python objects are touched throughout, so callers hold the GIL.
 */
#include "hook/recorder_state.h"

#include <unistd.h>

namespace varbo::hook {

namespace {

constexpr const char *kUnnamed = "<unnamed>";

}  // namespace

// The rule reads the member scale, so scale must stay declared before rule in the class.
RecorderState::RecorderState(const RecorderOptions &o, PyObject *namer, PyObject *thread_info)
    : options(o),
      scale(o.unit),
      rule(o.mode, o.zin_threshold, scale),
      memory(o.max_memory, o.spill_dir),
      namer_(namer),
      thread_info_(thread_info) {
    Py_INCREF(namer_);
    Py_INCREF(thread_info_);
}

RecorderState::~RecorderState() {
    threads.clear();
    for (PyObject *o : pinned_) Py_DECREF(o);
    Py_DECREF(namer_);
    Py_DECREF(thread_info_);
}

uint32_t RecorderState::intern(PyObject *name) {
    Py_ssize_t n = 0;
    const char *text = name && PyUnicode_Check(name) ? PyUnicode_AsUTF8AndSize(name, &n) : nullptr;
    // A null name means the namer raised; the error is cleared here so that it does not surface in
    // the program being recorded.
    if (!text) {
        PyErr_Clear();
        return names.intern(kUnnamed);
    }
    return names.intern(std::string_view(text, static_cast<size_t>(n)));
}

uint32_t RecorderState::name_code(PyFrameObject *frame) {
    PyCodeObject *code = PyFrame_GetCode(frame);
    PyObject *globals = PyFrame_GetGlobals(frame);
    PyObject *module = PyDict_GetItemString(globals, "__name__");  // borrowed, may be null
    PyObject *name = PyObject_CallFunction(namer_, "sOO", "code", reinterpret_cast<PyObject *>(code),
                                           module ? module : Py_None);
    // Released only after the namer call, because module is borrowed from this dict.
    Py_DECREF(globals);
    uint32_t id = intern(name);
    Py_XDECREF(name);
    codes_.insert(code, nullptr, id);
    pinned_.push_back(reinterpret_cast<PyObject *>(code));  // keeps the reference taken above
    return id;
}

uint32_t RecorderState::builtin_id(PyObject *func) {
    // A built-in is named by its definition and by what it is bound to: a
    // module, a type, or an instance's type.
    const void *def = func;
    PyObject *owner = nullptr;
    if (PyCFunction_Check(func)) {
        def = reinterpret_cast<PyCFunctionObject *>(func)->m_ml;
        PyObject *self = PyCFunction_GET_SELF(func);
        if (self) owner = PyModule_Check(self) || PyType_Check(self) ? self : reinterpret_cast<PyObject *>(Py_TYPE(self));
    }
    // The pair is the key: append on two different lists shares one method definition and the
    // owner list, so both get one id, while the same definition bound to another type gets its
    // own.
    uint32_t id = builtins_.find(def, owner);
    if (id != PointerMap::kMissing) return id;
    PyObject *name = PyObject_CallFunction(namer_, "sOO", "builtin", func, Py_None);
    id = intern(name);
    Py_XDECREF(name);
    // Pins whichever object's address went into the key: the callable itself, or else the owner,
    // if there is one.
    PyObject *pin = def == func ? func : owner;
    if (pin) {
        Py_INCREF(pin);
        pinned_.push_back(pin);
    }
    builtins_.insert(def, owner, id);
    return id;
}

ThreadEntry &RecorderState::add_thread() {
    auto entry = std::make_unique<ThreadEntry>();
    entry->log = std::make_unique<rec::ThreadLog>(memory, rule);
    if (options.keep_raw_events) entry->log->keep_raw_events();
    PyObject *info = PyObject_CallNoArgs(thread_info_);
    const char *name = nullptr;
    unsigned long long ident = 0;
    if (info && PyArg_ParseTuple(info, "sK", &name, &ident)) {
        entry->name = name;
        entry->ident = ident;
    } else {
        PyErr_Clear();
        entry->name = "Thread";
        entry->ident = PyThread_get_thread_ident();
    }
    // name points into this tuple, so it is released after the copy.
    Py_XDECREF(info);
    threads.push_back(std::move(entry));
    // The entry lives on the heap, so the reference survives growth of the vector.
    return *threads.back();
}

ThreadEntry *RecorderState::thread_by_ident(uint64_t ident) {
    for (auto &t : threads)
        if (t->ident == ident) return t.get();
    return nullptr;
}

void RecorderState::fail_spill() {
    // Only the first failure sets the stop time and prints the message.
    if (!active) return;
    active = false;
    stop_ticks = rec::clock_ticks();
    failure = memory.spill().error();
    std::string line = "varbo: " + failure + "; recording stopped here, and everything recorded until now is kept\n";
    ssize_t ignored = ::write(2, line.data(), line.size());
    (void)ignored;
}

}  // namespace varbo::hook
