/*
 * Creates the Python objects that carry a recording to the interpreter's callbacks. An
 * EventCallback owns a reference to its Handle, and the Handle owns one to the recording's owner,
 * so a registered callback keeps that whole chain alive; the dealloc functions release it link by
 * link. The state pointers are plain and rely on that chain.
 */
#include "hook/handle.h"

#include <cstddef>

namespace varbo::hook {

namespace {

void handle_dealloc(PyObject *self) {
    // Read before the memory is freed, since self cannot be used for the last decref.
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

#if PY_VERSION_HEX >= 0x030C0000
void callback_dealloc(PyObject *self) {
    PyTypeObject *type = Py_TYPE(self);
    Py_XDECREF(reinterpret_cast<EventCallback *>(self)->handle);
    PyObject_Free(self);
    Py_DECREF(type);
}

PyTypeObject *callback_type() {
    static PyTypeObject *type = [] {
        // Tells the type machinery at which offset each instance keeps its vectorcall pointer.
        static PyMemberDef members[] = {
            {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(EventCallback, call), Py_READONLY, nullptr},
            {nullptr, 0, 0, 0, nullptr}};
        // Ordinary calls through tp_call end up at the same pointer as vectorcalls.
        static PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void *>(callback_dealloc)},
                                      {Py_tp_call, reinterpret_cast<void *>(PyVectorcall_Call)},
                                      {Py_tp_members, members},
                                      {0, nullptr}};
        static PyType_Spec shape = {"varbo._recorder.EventCallback", sizeof(EventCallback), 0,
                                    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                                    slots};
        return reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&shape));
    }();
    return type;
}
#endif

}  // namespace

#if PY_VERSION_HEX >= 0x030C0000
PyObject *new_event_callback(Handle *handle, vectorcallfunc call) {
    PyTypeObject *type = callback_type();
    if (!type) return nullptr;
    EventCallback *c = PyObject_New(EventCallback, type);
    if (!c) return nullptr;
    // PyObject_New sets only the object header, so the fields must all be filled in before the
    // object can be released.
    c->call = call;
    c->state = handle->state;
    c->handle = reinterpret_cast<PyObject *>(handle);
    Py_INCREF(c->handle);
    return reinterpret_cast<PyObject *>(c);
}
#endif

Handle *new_handle(RecorderState &state, ThreadEntry *entry, PyObject *owner) {
    PyTypeObject *type = handle_type();
    if (!type) return nullptr;
    Handle *h = PyObject_New(Handle, type);
    if (!h) return nullptr;
    h->state = &state;
    h->entry = entry;
    // Null for a handle made without a thread entry.
    h->log = entry ? &entry->current_log() : nullptr;
    h->owner = owner;
    Py_INCREF(owner);
    return h;
}

}  // namespace varbo::hook
