/*
 * Names the track of a coroutine that is starting, from the asyncio task running at that moment.
 * The coroutine's qualified name is the base; when the running task's own coroutine is this one,
 * the task's name goes in front. A context variable carries each task's name into the tasks made
 * in it, which gives the parent. Python errors on the way are cleared and leave a shorter name or
 * an empty field.
 */
#include "session/task_names.h"

namespace varbo::hook {

namespace {

// The text of a str (an empty one for anything else).
std::string text_of(PyObject *s) {
    Py_ssize_t n = 0;
    const char *utf8 = s && PyUnicode_Check(s) ? PyUnicode_AsUTF8AndSize(s, &n) : nullptr;
    // Reached for null, for a non-str and for a str that UTF-8 can't encode, such as a lone
    // surrogate. Clearing here also covers a failed call in call_text, which passes null on.
    if (!utf8) {
        PyErr_Clear();
        return std::string();
    }
    return std::string(utf8, static_cast<size_t>(n));
}

// str(obj.method()), or "" when that fails.
std::string call_text(PyObject *obj, PyObject *method) {
    PyRef got = PyRef::steal(PyObject_CallMethodNoArgs(obj, method));
    PyRef s = PyRef::steal(got ? PyObject_Str(got.get()) : nullptr);
    return text_of(s.get());
}

}  // namespace

bool TaskNamer::prepare() {
    // Set last, and only once the other names exist, so it tells whether all are ready. After a
    // failure the next call tries again.
    if (made_in_) return true;
    asyncio_ = PyRef::steal(PyUnicode_InternFromString("asyncio"));
    current_task_ = PyRef::steal(PyUnicode_InternFromString("current_task"));
    qualname_ = PyRef::steal(PyUnicode_InternFromString("__qualname__"));
    get_name_ = PyRef::steal(PyUnicode_InternFromString("get_name"));
    get_coro_ = PyRef::steal(PyUnicode_InternFromString("get_coro"));
    PyRef none = PyRef::steal(PyUnicode_FromStringAndSize("", 0));
    const bool named = asyncio_ && current_task_ && qualname_ && get_name_ && get_coro_ && none;
    // The default is an empty str, so a context that no named task has marked reads as having no
    // parent.
    made_in_ = PyRef::steal(named ? PyContextVar_New("varbo_task", none.get()) : nullptr);
    if (made_in_) return true;
    PyErr_Clear();
    return false;
}

PyRef TaskNamer::current_task() {
    // As the program sees asyncio, which it may not have imported.
    PyRef asyncio = PyRef::steal(PyImport_GetModule(asyncio_.get()));
    if (!asyncio) {
        PyErr_Clear();
        return PyRef();
    }
    PyRef fn = PyRef::steal(PyObject_GetAttr(asyncio.get(), current_task_.get()));
    PyRef task = PyRef::steal(fn ? PyObject_CallNoArgs(fn.get()) : nullptr);
    if (!task || task.get() == Py_None) {
        PyErr_Clear();  // RuntimeError: no loop is running
        return PyRef();
    }
    return task;
}

std::string TaskNamer::made_in() {
    PyObject *value = nullptr;
    if (PyContextVar_Get(made_in_.get(), nullptr, &value) < 0) {
        PyErr_Clear();
        return std::string();
    }
    PyRef held = PyRef::steal(value);
    return text_of(value);
}

std::string TaskNamer::name(PyObject *coroutine, TaskInfo &task) {
    const bool prepared = prepare();
    PyRef qualname = PyRef::steal(prepared ? PyObject_GetAttr(coroutine, qualname_.get())
                                           : PyObject_GetAttrString(coroutine, "__qualname__"));
    std::string name = text_of(qualname.get());
    if (!qualname) PyErr_Clear();
    if (name.empty()) name = "coroutine";
    task.coroutine = name;
    if (!prepared) return name;
    PyRef running = current_task();
    if (!running) return name;
    const std::string running_name = call_text(running.get(), get_name_.get());
    PyRef coro = PyRef::steal(PyObject_CallMethodNoArgs(running.get(), get_coro_.get()));
    if (!coro) PyErr_Clear();
    // The running task was started with another coroutine, so it is recorded as the parent and
    // task.task stays empty.
    if (coro.get() != coroutine) {  // driven by hand, within that task
        task.parent = running_name;
        return name;
    }
    task.task = running_name;
    // Read before the variable is set below, which replaces the inherited value. If Task-1 makes
    // Task-2, the copied context still holds "Task-1" here; it then holds "Task-2" for the tasks
    // that Task-2 makes.
    task.parent = made_in();
    // In the task's own context, which it runs in.
    PyRef label = PyRef::steal(PyUnicode_FromStringAndSize(running_name.data(), static_cast<Py_ssize_t>(running_name.size())));
    PyRef token = PyRef::steal(label ? PyContextVar_Set(made_in_.get(), label.get()) : nullptr);
    if (!token) PyErr_Clear();
    return running_name + " " + name;
}

}  // namespace varbo::hook
