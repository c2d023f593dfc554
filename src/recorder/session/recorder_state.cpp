#include "session/recorder_state.h"

#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <limits>

namespace varbo::hook {

namespace {

constexpr const char *kUnnamed = "<unnamed>";

// The import machinery's own modules: frozen, they are named after their
// frozen names until importlib renames them on its first import.
constexpr const char *kImportModules[] = {"_frozen_importlib", "_frozen_importlib_external",
                                          "importlib._bootstrap", "importlib._bootstrap_external"};

std::atomic<uint64_t> recorders_made{0};

bool matches_any(const std::vector<std::string> &patterns, const std::string &module) {
    // FNM_NOESCAPE: a backslash is an ordinary character, as for fnmatch.
    for (const std::string &p : patterns)
        if (p == module || fnmatch(p.c_str(), module.c_str(), FNM_NOESCAPE) == 0) return true;
    return false;
}

std::string module_of_name(std::string_view name) {
    return std::string(name.substr(0, name.find(':')));
}

}  // namespace

RecorderState::RecorderState(const RecorderOptions &o, PyObject *namer, PyObject *thread_info)
    : options(o),
      serial(++recorders_made),
      scale(o.unit),
      rule(o.mode, o.zin_threshold, scale),
      memory(o.max_memory, o.spill_dir),
      namer_(PyRef::borrow(namer)),
      thread_info_(PyRef::borrow(thread_info)),
      depth_limit_(o.max_depth ? o.max_depth : std::numeric_limits<size_t>::max()),
      filters_modules_(!o.include.empty() || !o.exclude.empty() || o.skip_imports),
      code_slot_(CodeSlot::index()) {}

RecorderState::~RecorderState() {
    threads.clear();  // before the objects they may name are let go
}

uint32_t RecorderState::intern(PyObject *name) {
    Py_ssize_t n = 0;
    const char *text = name && PyUnicode_Check(name) ? PyUnicode_AsUTF8AndSize(name, &n) : nullptr;
    if (!text) {
        PyErr_Clear();
        return names.intern(kUnnamed);
    }
    return names.intern(std::string_view(text, static_cast<size_t>(n)));
}

bool RecorderState::keeps_module(std::string_view module) const {
    std::string m(module);
    if (!options.include.empty() && !matches_any(options.include, m)) return false;
    if (matches_any(options.exclude, m)) return false;
    if (options.skip_imports)
        for (const char *name : kImportModules)
            if (m == name) return false;
    return true;
}

// The __name__ of the module `frame` (the running frame when null) runs
// in, borrowed, or null; `globals` is made to hold it.
PyObject *RecorderState::module_name(PyFrameObject *frame, PyRef &globals) {
    globals = frame ? PyRef::steal(PyFrame_GetGlobals(frame)) : PyRef::borrow(PyEval_GetGlobals());
    PyObject *module = globals ? PyDict_GetItemString(globals.get(), "__name__") : nullptr;
    return module && PyUnicode_Check(module) ? module : nullptr;
}

// What the namer calls `code` run in `module` (borrowed, or null); a new
// reference, or null.
PyObject *RecorderState::code_name(PyObject *code, PyObject *module) {
    return PyObject_CallFunction(namer_.get(), "sOO", "code", code, module ? module : Py_None);
}

uint32_t RecorderState::name_code(PyObject *code, PyFrameObject *frame) {
    PyRef globals;
    PyObject *module = module_name(frame, globals);
    uint32_t id = kSkip;
    const char *module_text = module ? PyUnicode_AsUTF8(module) : nullptr;
    if (!module_text) PyErr_Clear();
    if (!filters_modules_ || keeps_module(module_text ? module_text : ""))
        id = intern(PyRef::steal(code_name(code, module)).get());
    codes_.insert(code, nullptr, id);
    if (code_slot_ >= 0) CodeSlot::write(code, code_slot_, serial, id);
    pinned_.push_back(PyRef::borrow(code));
    return id;
}

const char *const RecorderState::kAwait = rec::kWaitName;
const char *const RecorderState::kTask = "<task>";
const char *const RecorderState::kCoroutine = "<coroutine>";
const char *const RecorderState::kFolded = "<deeper paths>";

void RecorderState::limit_paths(rec::ThreadLog &log) {
    if (options.max_paths) log.limit_paths(options.max_paths, names, kFolded);
}

uint32_t RecorderState::marker_id(const char *marker, PyObject *code, PyFrameObject *frame) {
    std::string name = marker;
    if (!code) {
        const uint32_t id = names.intern(name);
        if (marker == kAwait) note_wait(id);
        return id;
    }
    uint32_t id = markers_.find(code, marker);
    if (id != PointerMap::kMissing) return id;
    uint32_t named = code_id(code, frame);  // pins the code too
    if (named != kSkip) {
        name += " " + names[named];
    } else {
        PyRef globals;
        PyObject *module = module_name(frame, globals);
        PyRef text = PyRef::steal(code_name(code, module));
        const char *utf8 = text && PyUnicode_Check(text.get()) ? PyUnicode_AsUTF8(text.get()) : nullptr;
        if (utf8) name += std::string(" ") + utf8;
        if (!utf8) PyErr_Clear();
    }
    id = names.intern(name);
    markers_.insert(code, marker, id);
    if (marker == kAwait) note_wait(id);
    return id;
}

namespace {

// A built-in is named by its definition and by what it is bound to: a
// module, a type, or an instance's type.
struct BuiltinKey {
    const void *def;
    PyObject *owner;
};

BuiltinKey builtin_key(PyObject *func) {
    if (!PyCFunction_Check(func)) return {func, nullptr};
    PyObject *self = PyCFunction_GET_SELF(func);
    PyObject *owner = nullptr;
    if (self) owner = PyModule_Check(self) || PyType_Check(self) ? self : reinterpret_cast<PyObject *>(Py_TYPE(self));
    return {reinterpret_cast<PyCFunctionObject *>(func)->m_ml, owner};
}

}  // namespace

uint32_t RecorderState::builtin_id(PyObject *func) {
    const BuiltinKey key = builtin_key(func);
    uint32_t id = builtins_.find(key.def, key.owner);
    return id != PointerMap::kMissing ? id : name_builtin(func, key.def, key.owner);
}

uint32_t RecorderState::known_builtin_id(PyObject *func) const {
    const BuiltinKey key = builtin_key(func);
    return builtins_.find(key.def, key.owner);
}

uint32_t RecorderState::method_id(PyObject *descr, PyObject *self) {
    // The same key as the built-in that binding it would make.
    const void *def = reinterpret_cast<PyMethodDescrObject *>(descr)->d_method;
    PyObject *owner = reinterpret_cast<PyObject *>(Py_TYPE(self));
    uint32_t id = builtins_.find(def, owner);
    if (id != PointerMap::kMissing) return id;
    PyRef bound = PyRef::steal(Py_TYPE(descr)->tp_descr_get(descr, self, owner));
    if (!bound) {
        PyErr_Clear();
        return name_builtin(descr, def, owner);
    }
    return name_builtin(bound.get(), def, owner);
}

uint32_t RecorderState::name_builtin(PyObject *func, const void *def, PyObject *owner) {
    uint32_t id = intern(PyRef::steal(PyObject_CallFunction(namer_.get(), "sOO", "builtin", func, Py_None)).get());
    if (filters_modules_ && !keeps_module(module_of_name(names[id]))) id = kSkip;
    PyObject *pin = def == func ? func : owner;
    if (pin) pinned_.push_back(PyRef::borrow(pin));
    builtins_.insert(def, owner, id);
    return id;
}

ThreadEntry &RecorderState::add_entry(std::unique_ptr<ThreadEntry> entry, uint32_t first_chunk) {
    entry->log = std::make_unique<rec::ThreadLog>(memory, rule, first_chunk);
    limit_paths(*entry->log);
    if (options.keep_raw_events) entry->log->keep_raw_events();
    if (options.cpu) entry->log->count_cpu(entry->is_track());
    // A track gets its record file later (see give_track_file).
    if (!record_dir_.empty() && !entry->is_track()) open_record_file(*entry);
    if (!record_dir_.empty() && entry->is_track()) entry->log->keep_drops();
    threads.push_back(std::move(entry));
    return *threads.back();
}

void RecorderState::give_track_file(ThreadEntry &track) {
    // Tracks beyond kTrackFilesOpen running at once keep their records in
    // memory (spilled as any log's) until they end: a file each would run
    // out of the process's file descriptors.
    if (record_dir_.empty() || track.ended || track.log->record_file() || track_files_open_ >= kTrackFilesOpen)
        return;
    open_record_file(track);
    ++track_files_open_;
}

ThreadEntry &RecorderState::add_thread() {
    auto entry = std::make_unique<ThreadEntry>();
    entry->cpu = ThreadCpu::for_this_thread();  // the hook is installed from the thread itself
    PyRef info = PyRef::steal(PyObject_CallNoArgs(thread_info_.get()));
    const char *name = nullptr;
    unsigned long long ident = 0;
    if (info && PyArg_ParseTuple(info.get(), "sK", &name, &ident)) {
        entry->name = name;
        entry->ident = ident;
    } else {
        PyErr_Clear();
        entry->name = "Thread";
        entry->ident = PyThread_get_thread_ident();
    }
    ThreadEntry &added = add_entry(std::move(entry));
    added.tracks = std::make_unique<CoroutineTracks>(added);
    return added;
}

ThreadEntry &RecorderState::add_track(ThreadEntry &thread, PyObject *coroutine) {
    auto entry = std::make_unique<ThreadEntry>();
    entry->ident = thread.ident;
    entry->task = std::make_unique<TaskInfo>();
    TaskInfo &task = *entry->task;
    task.thread = thread.name;
    entry->name = task_namer_.name(coroutine, task);
    entry->host = &thread;
    ThreadEntry &added = add_entry(std::move(entry), kTrackFirstChunk);
    added.log->keep_in_timeline(&waits);
    return added;
}

ThreadEntry *RecorderState::thread_by_ident(uint64_t ident) {
    for (auto &t : threads)
        if (t->ident == ident && !t->is_track()) return t.get();
    return nullptr;
}

void RecorderState::end_track(ThreadEntry &track) {
    track.ended = true;
    if (track.log->record_file()) --track_files_open_;
    if (track.log->discovered() == 0) {  // forgotten at the stop
        track.log->close_record_file(true);
        ++dropped_;
        return;
    }
    const size_t kept_before = track.host ? track.host->kept_tracks.size() : 0;
    const bool kept = !track.host || keeps(track);
    // A track kept whole that had no file gets it now while its thread
    // keeps fewer than kTracksKept; one that takes the place of another
    // may soon give its own up in turn (tasks that each ran longer than
    // the last), and gets its file at the end (finish_record_files).
    if (kept && (!track.host || kept_before < kTracksKept) && !track.log->record_file() && !record_dir_.empty())
        open_record_file(track);
    const rec::RecordFile *file = track.log->record_file();
    if (file && file->created()) track.ended_file = file->path();
    if (track.log->close_record_file(false)) track.log->release_written();
    if (!kept) fold(track);
    // Forgotten in batches: the entries are erased in one sweep.
    if (dropped_ >= 1024 && dropped_ * 2 >= threads.size()) forget_dropped();
}

namespace {

// The summed span of a log's top-level calls, from its counts (a log's live
// view keeps it only while its records go to a file).
int64_t top_ticks(const rec::PathCounts &counts) {
    int64_t sum = 0;
    for (uint32_t p = 0; p < counts.size(); ++p)
        if (counts.parent(p) == rec::PathCounts::kTop) sum += counts.ticks(p);
    return sum;
}

}  // namespace

bool RecorderState::keeps(ThreadEntry &track) {
    // The longest ones are kept: a heap whose top is the shortest kept.
    auto &kept = track.host->kept_tracks;
    const auto shorter = [](const auto &a, const auto &b) { return a.first > b.first; };
    std::pair<int64_t, ThreadEntry *> ended{top_ticks(track.log->path_counts()), &track};
    if (kept.size() < kTracksKept) {
        kept.push_back(ended);
        std::push_heap(kept.begin(), kept.end(), shorter);
        return true;
    }
    if (!(ended.first > kept.front().first)) return false;
    // It takes the place of the shortest kept, folded now.
    std::pop_heap(kept.begin(), kept.end(), shorter);
    std::swap(kept.back(), ended);
    std::push_heap(kept.begin(), kept.end(), shorter);
    fold(*ended.second);
    return true;
}

void RecorderState::fold(ThreadEntry &track) {
    ThreadEntry &into = fold_of(*track.host, *track.task);
    into.log->fold_paths(*track.log);
    ++into.folded;
    if (!track.ended_file.empty()) ::unlink(track.ended_file.c_str());
    track.ended_file.clear();
    track.log->clear();
    track.folded_away = true;
    ++dropped_;
}

ThreadEntry &RecorderState::fold_of(ThreadEntry &thread, const TaskInfo &task) {
    // Tasks and coroutines driven by hand are folded apart.
    for (ThreadEntry *f : thread.folds)
        if (f->task->coroutine == task.coroutine && f->task->task.empty() == task.task.empty()) return *f;
    auto entry = std::make_unique<ThreadEntry>();
    entry->ident = thread.ident;
    entry->ended = true;  // nothing runs on it, and it has no record file
    entry->name = (task.task.empty() ? "<coroutines> " : "<tasks> ") + task.coroutine;
    entry->task = std::make_unique<TaskInfo>();
    entry->task->task = task.task.empty() ? std::string() : entry->name;
    entry->task->coroutine = task.coroutine;
    entry->task->thread = thread.name;
    entry->log = std::make_unique<rec::ThreadLog>(memory, rule, kTrackFirstChunk);
    limit_paths(*entry->log);
    if (options.cpu) entry->log->count_cpu(true);
    threads.push_back(std::move(entry));
    thread.folds.push_back(threads.back().get());
    return *threads.back();
}

void RecorderState::forget_empty_tracks() { forget_dropped(); }

void RecorderState::forget_dropped() {
    if (!dropped_) return;
    threads.erase(std::remove_if(threads.begin(), threads.end(),
                                 [](const auto &t) {
                                     return t->folded_away || (t->ended && !t->folded && t->log->discovered() == 0);
                                 }),
                  threads.end());
    dropped_ = 0;
}

void RecorderState::open_record_file(ThreadEntry &entry) {
    rec::RecordFileHeader h;
    h.pid = static_cast<uint32_t>(::getpid());
    h.ident = entry.ident;
    h.ticks_per_unit = scale.ticks_per_unit();
    h.mode = static_cast<uint32_t>(options.mode);
    h.zin_threshold = options.zin_threshold;
    h.cpu = options.cpu;
    h.unit = options.unit;
    h.clock = "CLOCK_MONOTONIC";
    h.thread = entry.name;
    h.program = program_;
    // A name no file has: a process with this pid earlier in the run may
    // have left its files in the same folder.
    const std::string stem = record_dir_ + "/thread-" + std::to_string(++record_files_);
    std::string path = stem + rec::kRecordSuffix;
    for (int again = 2; ::access(path.c_str(), F_OK) == 0; ++again)
        path = stem + "-" + std::to_string(again) + rec::kRecordSuffix;
    auto file = std::make_unique<rec::RecordFile>(path, h);
    if (entry.is_track()) {
        const TaskInfo &t = *entry.task;
        file->task({t.task, t.coroutine, t.parent, t.thread});
        file->use_own_names();
    }
    entry.log->record_into(std::move(file), names);
}

void RecorderState::record_into(const std::string &dir, const std::string &program,
                                const std::string &child_prefix) {
    record_dir_ = dir;
    program_ = program;
    child_prefix_ = child_prefix;
    record_files_ = 0;
    track_files_open_ = 0;
    for (auto &t : threads) {
        if (t->ended) continue;
        if (t->is_track())
            t->log->keep_drops();
        else
            open_record_file(*t);
    }
}

void RecorderState::record_after_fork() {
    if (child_prefix_.empty()) return;
    // The folder that holds the prefix's folders may not be there yet.
    const std::string dir = child_prefix_ + std::to_string(::getpid());
    const size_t slash = dir.rfind('/');
    if (slash != std::string::npos) ::mkdir(dir.substr(0, slash).c_str(), 0777);
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return;  // kept in memory only
    record_into(dir, program_, child_prefix_);
}

void RecorderState::close_record_files(bool remove) {
    for (auto &t : threads) {
        t->log->close_record_file(remove);
        if (remove && !t->ended_file.empty()) ::unlink(t->ended_file.c_str());
        t->ended_file.clear();
    }
    record_dir_.clear();
}

std::vector<std::string> RecorderState::finish_record_files() {
    std::vector<std::string> paths;
    for (auto &t : threads) {
        // A track kept whole that ended without its file (see end_track).
        const bool fileless = t->is_track() && t->ended && !t->folded && !t->folded_away && t->ended_file.empty();
        if (fileless && !t->log->record_file() && t->log->discovered() > 0 && !record_dir_.empty())
            open_record_file(*t);
        // A file that failed midway still holds what was written before.
        const rec::RecordFile *file = t->log->record_file();
        std::string path = file && file->created() ? file->path() : t->ended_file;
        t->log->close_record_file(false);
        paths.push_back(path);
    }
    record_dir_.clear();
    return paths;
}

void RecorderState::stop_here(std::string why) {
    if (!active) return;
    active = false;
    stop_ticks = rec::clock_ticks();
    if (!why.empty()) failure = std::move(why);
}

void RecorderState::fail_spill() {
    if (!active) return;
    stop_here(memory.spill().error());
    std::string line = "varbo: " + failure + "; recording stopped here, and everything recorded until now is kept\n";
    ssize_t ignored = ::write(2, line.data(), line.size());
    (void)ignored;
}

}  // namespace varbo::hook
