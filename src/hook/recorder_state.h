// Everything one recording holds: the options, the names of the code
// objects and built-ins met so far, one log per thread and the shared
// memory budget. Lives as long as any thread may still call the hook.
#pragma once

#include <Python.h>

#include <memory>
#include <string>
#include <vector>

#include "hook/pointer_map.h"
#include "hook/thread_cpu.h"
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
    // Filters, decided once per code object or built-in by module name.
    std::vector<std::string> include;  // fnmatch patterns; empty: every module
    std::vector<std::string> exclude;
    bool skip_imports = false;         // the frozen import machinery
    uint32_t max_depth = 0;            // recorded levels; 0: no limit
};

struct ThreadEntry {
    std::unique_ptr<rec::ThreadLog> log;
    std::string name;
    uint64_t ident = 0;
    std::shared_ptr<ThreadCpu> cpu;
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

    // The id of what a filter leaves out: never logged.
    static constexpr uint32_t kSkip = PointerMap::kMissing - 1;

    // The name id of `code` running in `frame` (the running frame when
    // null), or kSkip.
    uint32_t code_id(PyObject *code, PyFrameObject *frame = nullptr) {
        uint32_t id = codes_.find(code);
        return id != PointerMap::kMissing ? id : name_code(code, frame);
    }
    uint32_t builtin_id(PyObject *func);
    // A method descriptor called on `self`, named as the bound built-in.
    uint32_t method_id(PyObject *descr, PyObject *self);

    // Opens a call with this id on `log`, or only counts it when a filter
    // leaves it out.
    void enter(rec::ThreadLog &log, uint32_t id) {
        if (id == kSkip || log.open_calls() >= depth_limit_)
            log.skip();
        else
            log.call(id, rec::clock_ticks());
    }
    // Whether any code object can be left out by its module.
    bool filters_modules() const noexcept { return filters_modules_; }

    // A log for the calling thread.
    ThreadEntry &add_thread();
    ThreadEntry *thread_by_ident(uint64_t ident);
    // From now on, each thread's log is appended to a record file in `dir`
    // as it goes (see rec::RecordFile), headed with `program`.
    // A forked child writes into `child_prefix` + its pid (a folder made
    // then), unless that is empty.
    void record_into(const std::string &dir, const std::string &program, const std::string &child_prefix = "");
    // In a forked child: its own record files, in a folder of its own.
    void record_after_fork();
    // Closes the record files, removing them with `remove`.
    void close_record_files(bool remove);
    // Completes and closes each thread's record file; by thread, its path
    // (complete unless writing it failed), or "" for a thread without one.
    std::vector<std::string> finish_record_files();
    // Stops recording because the spill file failed; says so on stderr.
    void fail_spill();

    const RecorderOptions options;
    const uint64_t serial;  // unique in the process, unlike the address
    const rec::TimeScale scale;
    const rec::DropRule rule;
    rec::LogMemory memory;
    rec::NameTable names;
    std::vector<std::unique_ptr<ThreadEntry>> threads;
    bool active = false;
    bool hooked = false;  // a process-wide hook is installed for it
    int64_t stop_ticks = 0;
    std::string failure;

private:
    uint32_t name_code(PyObject *code, PyFrameObject *frame);
    uint32_t intern(PyObject *name);
    uint32_t name_builtin(PyObject *func, const void *def, PyObject *owner);
    bool keeps_module(std::string_view module) const;
    void open_record_file(ThreadEntry &entry);

    PointerMap codes_;
    PointerMap builtins_;
    std::vector<PyObject *> pinned_;  // keys stay alive so addresses are never reused
    PyObject *namer_;
    PyObject *thread_info_;
    size_t depth_limit_;
    bool filters_modules_;
    std::string record_dir_;  // empty: no record files
    std::string program_;
    std::string child_prefix_;
    uint32_t record_files_ = 0;
};

}  // namespace varbo::hook
