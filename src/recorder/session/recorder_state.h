// Everything one recording holds: the options, the names of the code
// objects and built-ins met so far, one log per thread and the shared
// memory budget. Lives as long as any thread may still call the hook.
//
// Who records what, from the top down:
// - varbo.Tracer (python/varbo/recording/tracer.py): the public API, a
//   context manager that makes a recorder, starts and stops it and turns
//   what it recorded into trees and reports;
// - varbo._recorder.Recorder (src/recorder/binding/): the Python object
//   that owns one RecorderState and hands its calls to the functions of
//   hook/recording.h and passes/thread_export.h;
// - RecorderState (here): the recording itself, what the hook writes into;
// - varbo.recording.launch.Session: the recording of one process under
//   `python -m varbo trace` (or the startup module), saved once however the
//   process ends; it holds that process's Recorder.
#pragma once

#include <Python.h>

#include <memory>
#include <string>
#include <vector>

#include "capi/py_ref.h"
#include "session/code_slot.h"
#include "session/coroutine_tracks.h"
#include "session/pointer_map.h"
#include "session/task_names.h"
#include "session/thread_cpu.h"
#include "calls/interval.h"
#include "log/log_memory.h"
#include "log/thread_log.h"
#include "calls/time_scale.h"

namespace varbo::hook {

// Every field is given by the binding, from varbo.recording.RecorderOptions
// (which holds the defaults and checks the values).
struct RecorderOptions {
    std::string unit;  // "s", "ms", "us" or "ns"
    int mode{};
    double zin_threshold{};
    bool builtins{};
    size_t max_memory{};  // bytes
    std::string spill_dir;
    bool keep_raw_events{};
    // Filters, decided once per code object or built-in by module name.
    std::vector<std::string> include;  // fnmatch patterns; empty: every module
    std::vector<std::string> exclude;
    bool skip_imports{};  // the frozen import machinery
    uint32_t max_depth{};  // recorded levels; 0: no limit
    bool cpu{};            // each call's CPU time too
    size_t max_paths{};    // call paths a log counts on their own; 0: no limit
};

// A thread, or a track of one (see CoroutineTracks).
struct ThreadEntry {
    std::unique_ptr<rec::ThreadLog> log;
    std::string name;
    uint64_t ident = 0;
    std::shared_ptr<ThreadCpu> cpu;
    std::unique_ptr<CoroutineTracks> tracks;  // a thread's; null for a track
    bool coroutines_met = false;              // the profile hook's: a coroutine was called on it
    std::unique_ptr<TaskInfo> task;           // a track's
    bool ended = false;                       // a track whose coroutines have all ended
    std::string ended_file;                   // its record file, completed then
    ThreadEntry *host = nullptr;              // a track's thread
    // A thread's ended tracks kept whole, the shortest on top (a heap), and
    // its folds: one entry per outermost coroutine holding the paths of the
    // ended tracks not kept (see RecorderState::end_track).
    std::vector<std::pair<int64_t, ThreadEntry *>> kept_tracks;  // (span in ticks, track)
    std::vector<ThreadEntry *> folds;
    uint64_t folded = 0;       // a fold's: how many tracks it holds
    bool folded_away = false;  // a track whose paths went to a fold

    bool is_track() const noexcept { return task != nullptr; }
    // Where the thread's calls go now.
    rec::ThreadLog &current_log() const noexcept { return tracks ? tracks->current() : *log; }
};

class RecorderState {
public:
    // `namer(kind, obj, module)` names a code object ("code") or a built-in
    // ("builtin") met for the first time; `thread_info()` returns the
    // running thread's (name, ident). They are held.
    RecorderState(const RecorderOptions &options, PyObject *namer, PyObject *thread_info);
    RecorderState(const RecorderState &) = delete;
    RecorderState &operator=(const RecorderState &) = delete;
    ~RecorderState();

    // The id of what a filter leaves out: never logged.
    static constexpr uint32_t kSkip = PointerMap::kMissing - 1;

    // The name id of `code` running in `frame` (the running frame when
    // null), or kSkip.
    uint32_t code_id(PyObject *code, PyFrameObject *frame = nullptr) {
        const uint32_t kept = CodeSlot::read(code, code_slot_, serial);
        if (kept != CodeSlot::kNone) return kept;
        uint32_t id = codes_.find(code);
        return id != PointerMap::kMissing ? id : name_code(code, frame);
    }
    uint32_t builtin_id(PyObject *func);
    // The id builtin_id gave `func`, or PointerMap::kMissing when it named
    // no call of it yet; names nothing.
    uint32_t known_builtin_id(PyObject *func) const;
    // A method descriptor called on `self`, named as the bound built-in.
    uint32_t method_id(PyObject *descr, PyObject *self);
    // How many calls deep a thread's log records (max_depth, or no limit).
    size_t depth_limit() const noexcept { return depth_limit_; }

    // Opens a call with this id on `log`, or only counts it when a filter
    // leaves it out.
    void enter(rec::ThreadLog &log, uint32_t id) {
        if (id == kSkip || log.open_calls() >= depth_limit_)
            log.skip();
        else
            log.call(id, rec::clock_ticks());
    }
    // Opens a call with this id on `log` unless a filter or the depth limit
    // leaves it out; whether it did.
    bool open(rec::ThreadLog &log, uint32_t id, int64_t t) {
        if (id == kSkip || log.open_calls() >= depth_limit_) return false;
        log.call(id, t);
        return true;
    }
    // The id of "MARKER NAME", NAME the function of `code` (named even when
    // a filter leaves it out), or of the marker alone without a code. The
    // markers: what a coroutine awaits, and a track running on the thread
    // below it (an asyncio task, or a coroutine driven by hand).
    static const char *const kAwait;
    static const char *const kTask;
    static const char *const kCoroutine;
    // The name the calls past a log's max_paths are counted under.
    static const char *const kFolded;
    uint32_t marker_id(const char *marker, PyObject *code = nullptr, PyFrameObject *frame = nullptr);
    // By name id, 1 for the waits (kAwait): the tracks' timelines keep them
    // at any depth.
    std::vector<uint8_t> waits;
    // Whether any code object can be left out by its module.
    bool filters_modules() const noexcept { return filters_modules_; }

    // A log for the calling thread.
    ThreadEntry &add_thread();
    // A track of `thread` for the outermost coroutine `coroutine`.
    ThreadEntry &add_track(ThreadEntry &thread, PyObject *coroutine);
    // A track's coroutines have all ended: its record file is completed and
    // closed (a program may run many more tasks than it may open files) and
    // its records leave memory; a track that recorded nothing (every
    // coroutine of it left out by a filter) is forgotten at the stop.
    // A thread keeps the kTracksKept longest of its ended tracks whole; the
    // others are folded as they end: their path counts added to the
    // thread's fold of their outermost coroutine, their record files
    // removed and their entries forgotten, so that the end of a run that
    // made a million short tasks costs what the kept ones do.
    void end_track(ThreadEntry &track);
    // A track's records stay in memory until it has run kTrackFileAfter
    // (clock ticks): most tasks end sooner, and a file made, written and
    // removed for each would cost more than the task. One that runs longer
    // gets its record file then, as a thread has (so that a killed run
    // keeps it), and one kept whole when it ends gets it at its end.
    static constexpr int64_t kTrackFileAfter = 1000000000;  // a second
    void give_track_file(ThreadEntry &track);
    static constexpr size_t kTracksKept = 100;  // by thread
    void forget_empty_tracks();
    // The thread (not a track) with this ident.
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
    // Ends the recording now, if it is running: later events are ignored
    // and the calls still open end at stop_ticks. `failure` says why, when
    // it is not a plain stop.
    void stop_here(std::string failure = std::string());
    // The hook's stop for a log that could not grow: out of memory.
    void fail_memory() { stop_here("out of memory"); }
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
    PyObject *module_name(PyFrameObject *frame, PyRef &globals);
    PyObject *code_name(PyObject *code, PyObject *module);
    void note_wait(uint32_t id) {
        if (id >= waits.size()) waits.resize(size_t(id) + 1, 0);
        waits[id] = 1;
    }
    ThreadEntry &add_entry(std::unique_ptr<ThreadEntry> entry, uint32_t first_chunk = rec::ThreadLog::kFirstChunk);
    void limit_paths(rec::ThreadLog &log);
    bool keeps(ThreadEntry &track);  // among its thread's longest ended
    void fold(ThreadEntry &track);
    ThreadEntry &fold_of(ThreadEntry &thread, const TaskInfo &task);
    void forget_dropped();
    static constexpr uint32_t kTrackFirstChunk = 64;  // most tasks make a few calls
    uint32_t intern(PyObject *name);
    uint32_t name_builtin(PyObject *func, const void *def, PyObject *owner);
    bool keeps_module(std::string_view module) const;
    void open_record_file(ThreadEntry &entry);

    PointerMap codes_;
    PointerMap builtins_;
    PointerMap markers_;  // by code and marker
    std::vector<PyRef> pinned_;  // keys stay alive so addresses are never reused
    PyRef namer_;
    PyRef thread_info_;
    TaskNamer task_namer_;
    size_t depth_limit_;
    bool filters_modules_;
    const Py_ssize_t code_slot_;  // CodeSlot::index(): ids kept on the code objects too
    std::string record_dir_;  // empty: no record files
    std::string program_;
    std::string child_prefix_;
    uint32_t record_files_ = 0;
    size_t dropped_ = 0;  // empty or folded tracks not yet forgotten
    static constexpr size_t kTrackFilesOpen = 256;
    size_t track_files_open_ = 0;
};

}  // namespace varbo::hook
