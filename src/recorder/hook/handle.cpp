#include "hook/handle.h"

namespace varbo::hook {

namespace {

void handle_dealloc(PyObject *self) {
    PyTypeObject *type = Py_TYPE(self);
    Py_XDECREF(reinterpret_cast<Handle *>(self)->owner);
    PyObject_Free(self);
    Py_DECREF(type);  // instances of a heap type hold their type
}

PyTypeObject *handle_type() {
    static PyTypeObject *type = [] {
        static PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void *>(handle_dealloc)}, {0, nullptr}};
        static PyType_Spec shape = {"varbo._recorder.ThreadHandle", sizeof(Handle), 0, Py_TPFLAGS_DEFAULT, slots};
        return reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&shape));
    }();
    return type;
}

}  // namespace

Handle *new_handle(RecorderState &state, ThreadEntry *entry, PyObject *owner) {
    PyTypeObject *type = handle_type();
    if (!type) return nullptr;
    Handle *h = PyObject_New(Handle, type);
    if (!h) return nullptr;
    h->state = &state;
    h->entry = entry;
    h->log = entry ? &entry->current_log() : nullptr;
    h->owner = owner;
    Py_INCREF(owner);
    return h;
}

}  // namespace varbo::hook
