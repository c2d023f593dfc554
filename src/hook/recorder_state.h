// Everything one recording holds: the options, the names of the code
// objects and built-ins met so far, one log per thread and the shared
// memory budget. Lives as long as any thread may still call the hook.
#pragma once

#include <Python.h>

#include <memory>
#include <string>
#include <vector>

#include "hook/pointer_map.h"
#include "recorder/interval.h"
#include "recorder/log_memory.h"
#include "recorder/thread_log.h"
#include "recorder/time_scale.h"

namespace varbo::hook {

struct RecorderOptions {
    std::string unit = "s";
    int mode = 0;
    double zin_threshold = 1e-7;
    bool builtins = false;
    size_t max_memory = size_t(512) << 20;
    std::string spill_dir = ".";
    bool keep_raw_events = false;
};

struct ThreadEntry {
    std::unique_ptr<rec::ThreadLog> log;
    std::string name;
    uint64_t ident = 0;
};

class RecorderState {
public:
    // `namer(kind, obj, module)` names a code object ("code") or a built-in
    // ("builtin") met for the first time; `thread_info()` returns the
    // running thread's (name, ident). Both are held.
    RecorderState(const RecorderOptions &options, PyObject *namer, PyObject *thread_info);
    RecorderState(const RecorderState &) = delete;
    RecorderState &operator=(const RecorderState &) = delete;
    ~RecorderState();

    uint32_t code_id(PyFrameObject *frame) {
        PyCodeObject *code = PyFrame_GetCode(frame);
        uint32_t id = codes_.find(code);
        Py_DECREF(code);  // the map holds its own reference
        return id != PointerMap::kMissing ? id : name_code(frame);
    }
    uint32_t builtin_id(PyObject *func);

    // A log for the calling thread.
    ThreadEntry &add_thread();
    ThreadEntry *thread_by_ident(uint64_t ident);
    // Stops recording because the spill file failed; says so on stderr.
    void fail_spill();

    const RecorderOptions options;
    const rec::TimeScale scale;
    const rec::DropRule rule;
    rec::LogMemory memory;
    rec::NameTable names;
    std::vector<std::unique_ptr<ThreadEntry>> threads;
    bool active = false;
    int64_t stop_ticks = 0;
    std::string failure;

private:
    uint32_t name_code(PyFrameObject *frame);
    uint32_t intern(PyObject *name);

    PointerMap codes_;
    PointerMap builtins_;
    std::vector<PyObject *> pinned_;  // keys stay alive so addresses are never reused
    PyObject *namer_;
    PyObject *thread_info_;
};

}  // namespace varbo::hook
