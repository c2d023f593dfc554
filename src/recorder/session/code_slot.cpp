/*
 * Claims the process's one code-extra slot and stores words in it, through whichever C API names
 * the Python being built against offers.
 */
#include "session/code_slot.h"

namespace varbo::hook {

namespace {

#if PY_VERSION_HEX >= 0x030C0000
Py_ssize_t request_index() { return PyUnstable_Eval_RequestCodeExtraIndex(nullptr); }
int set_extra(PyObject *code, Py_ssize_t index, void *word) { return PyUnstable_Code_SetExtra(code, index, word); }
#else
Py_ssize_t request_index() { return _PyEval_RequestCodeExtraIndex(nullptr); }
int set_extra(PyObject *code, Py_ssize_t index, void *word) { return _PyCode_SetExtra(code, index, word); }
#endif

}  // namespace

Py_ssize_t CodeSlot::index() {
    // Asked with the GIL held, by the first recording of the process.
    static const Py_ssize_t index = request_index();
    return index;
}

void CodeSlot::write(PyObject *code, Py_ssize_t index, uint64_t serial, uint32_t id) {
    if (index < 0 || !PyCode_Check(code)) return;
    // The serial's low 32 bits go above the id: serial 3 with id 5 gives 0x300000005, and read()
    // compares the upper half before returning the lower.
    const uintptr_t word = (static_cast<uintptr_t>(serial & 0xffffffffu) << 32) | id;
    if (set_extra(code, index, reinterpret_cast<void *>(word)) != 0) PyErr_Clear();
}

}  // namespace varbo::hook
