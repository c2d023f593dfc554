#include "hook/named_spans.h"

#include <string>

#include "hook/hook.h"

namespace varbo::hook {

namespace {

// The calling thread's log while it is being recorded, else null. Idents
// are reused once a thread ends: the latest entry is the live one.
rec::ThreadLog *recording_log(RecorderState &state, uint64_t ident) {
    if (!state.active) return nullptr;
    for (auto t = state.threads.rbegin(); t != state.threads.rend(); ++t)
        if ((*t)->ident == ident) return (*t)->log.get();
    return nullptr;
}

// Takes back the call of the built-in `opener` (found on a type: the
// function a method wrapper there holds) when it is the innermost call of
// `log`, recorded or only counted; whether it did.
bool take_back_opener(RecorderState &state, rec::ThreadLog &log, PyObject *opener) {
    if (!opener || !state.options.builtins) return false;
    if (PyInstanceMethod_Check(opener)) opener = PyInstanceMethod_GET_FUNCTION(opener);
    const uint32_t id = state.known_builtin_id(opener);
    if (id == RecorderState::kSkip) return kCountsSkippedBuiltins && log.unskip();
    if (id == PointerMap::kMissing || log.open_calls() == 0 || log.open_name(log.open_calls() - 1) != id)
        return false;
    log.discard_from(log.open_calls() - 1);
    return true;
}

}  // namespace

bool NamedSpans::open(RecorderState &state, std::string_view name, PyObject *opener) {
    const uint64_t ident = PyThread_get_thread_ident();
    rec::ThreadLog *log = recording_log(state, ident);
    if (!log) return false;
    const bool absorb_opener = take_back_opener(state, *log, opener);
    // A call name has no comma (the tree texts separate fields with them)
    // and no line break.
    std::string text(name);
    for (char &c : text)
        if (c == ',' || c == '\n' || c == '\r') c = '_';
    const uint32_t id = state.names.intern(text);
    log->call(id, rec::clock_ticks());
    open_.push_back({ident, log->open_calls() - 1, id});
    if (absorb_opener) log->skip();  // the opener's return
    return true;
}

bool NamedSpans::close(RecorderState &state) {
    const int64_t now = rec::clock_ticks();
    const uint64_t ident = PyThread_get_thread_ident();
    auto mine = open_.rbegin();
    while (mine != open_.rend() && mine->ident != ident) ++mine;
    if (mine == open_.rend()) return false;
    const OpenSpan span = *mine;
    open_.erase(std::next(mine).base());
    rec::ThreadLog *log = recording_log(state, ident);
    // Gone when recording stopped, or when the log was cut below it.
    if (!log || span.frame >= log->open_calls() || log->open_name(span.frame) != span.name) return false;
    size_t pending = log->take_back_above(span.frame);
    log->ret(now);
    while (pending--) log->skip();
    return true;
}

int64_t NamedSpans::calls_of(RecorderState &state, std::string_view name) {
    rec::ThreadLog *log = recording_log(state, PyThread_get_thread_ident());
    if (!log) return -1;
    const int64_t id = state.names.find(name);
    if (id < 0) return 0;
    // Every call that ended is counted by its path, kept in the log or not.
    const rec::PathCounts &paths = log->path_counts();
    int64_t calls = 0;
    for (uint32_t path = 0; path < paths.size(); ++path)
        if (paths.func(path) == id) calls += static_cast<int64_t>(paths.calls(path));
    return calls;
}

}  // namespace varbo::hook
