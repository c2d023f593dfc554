// What a track is called (see CoroutineTracks): an asyncio task's outermost
// coroutine is "Task-17 client", with the task it was made in; a coroutine
// driven by hand is named for itself, with the task driving it. Read
// through the C API with no Python code of varbo's run per task: a server
// may start a task for every request.
#pragma once

#include <Python.h>

#include <string>

#include "capi/py_ref.h"

namespace varbo::hook {

// What a track records: an asyncio task's coroutines, or a coroutine driven
// by hand.
struct TaskInfo {
    std::string task;       // the task's name; empty for a coroutine driven by hand
    std::string coroutine;  // the outermost coroutine's qualified name
    std::string parent;     // the task it was made in, if any
    std::string thread;     // the thread it ran on
};

class TaskNamer {
public:
    TaskNamer() = default;
    TaskNamer(const TaskNamer &) = delete;
    TaskNamer &operator=(const TaskNamer &) = delete;

    // Fills `task` (but its thread) for the outermost coroutine
    // `coroutine`, which starts now; returns the track's name. Leaves no
    // Python error set.
    std::string name(PyObject *coroutine, TaskInfo &task);

private:
    // The running asyncio task, or null: none, or asyncio not imported.
    PyRef current_task();
    // What made_in_ holds in the running context, or "".
    std::string made_in();
    bool prepare();

    PyRef asyncio_;       // the names looked up, made once
    PyRef current_task_;
    PyRef qualname_;
    PyRef get_name_;
    PyRef get_coro_;
    // The task each asyncio task's context belongs to: a task made in it
    // copies the context, so this names the task that made it.
    PyRef made_in_;
};

}  // namespace varbo::hook
