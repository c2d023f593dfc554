#include "passes/thread_export.h"

#include <memory>
#include <stdexcept>

#include "hook/recording.h"
#include "paths/exact_paths.h"
#include "log/log_text.h"
#include "stream/out_text.h"
#include "stream/tree_text_writer.h"

namespace varbo::hook {

namespace {

rec::TreeHeader header_of(const RecorderState &state, const rec::ThreadLog &log, const ExportOptions &o) {
    rec::TreeHeader header;
    header.tid = o.tid;
    header.mode = state.options.mode;
    header.count = static_cast<int64_t>(log.discovered());
    header.depth = log.tree_depth();
    header.zin_threshold = state.options.zin_threshold;
    header.extra = o.extra;
    return header;
}

// The log's intervals into `cp` (and the timelines'); false when the spill
// file could not be read back.
bool walk_log(const RecorderState &state, rec::ThreadLog &log, const rec::FlagTexts &extras, bool last,
              rec::CallPaths &cp, rec::TimelineSources &timelines) {
    const rec::TimeScale scale = state.scale;
    const bool counts_cpu = state.options.cpu;
    bool read_ok = true;
    if (log.walkable() || !timelines.empty()) {
        std::vector<rec::IntervalSink *> sinks;
        timelines.add_to(sinks);
        read_ok = log.for_each([&](const rec::Record &record) {
            const rec::Interval iv = rec::interval_of(record, scale, extras);
            cp.interval(iv);
            for (rec::IntervalSink *sink : sinks) sink->interval(iv);
        });
        cp.finish();
        timelines.finish();
        // Every call that ended, the ones too short to keep in the log too.
        rec::use_path_counts(cp, log.path_counts(), scale, counts_cpu);
    } else {
        // Its records are in its record file, not here: what the reports
        // take of them was kept as they ended.
        int64_t first = 0;
        const double earliest = log.first_start(first) ? scale.value(first) : 0.0;
        // No path is looked up from here: the index goes before the
        // columns are made.
        if (last) log.drop_path_index();
        rec::use_live_view(cp, log.path_counts(), log.live_view(), scale, log.kept(), earliest, counts_cpu);
    }
    return read_ok;
}

}  // namespace

ThreadExport export_thread(RecorderState &state, BackgroundWriter &writer, size_t index, const ExportOptions &o) {
    if (state.active) throw std::runtime_error("stop the recorder first");
    const rec::ThreadLog &log = *thread_at(state, index).log;
    const rec::TreeHeader header = header_of(state, log, o);
    PassOptions pass;
    pass.longest = o.longest;
    rec::CallPaths cp = pass.call_paths();
    cp.keep_in_timeline(&state.waits);
    // A timeline that names its profiles names this one by its tree id.
    rec::TimelineSources timelines(o.timelines, {state.names, o.pid, o.chrome_tid, o.tid, state.scale.ticks_per_unit()});
    const rec::FlagTexts extras{{"", o.unfinished, o.inherited, o.inherited_unfinished}};
    // In the background, the text is written while this pass runs (both only
    // read the log).
    const bool in_background = !o.path.empty() && o.background;
    if (in_background) {
        writer.start([&log, &state, header, extras, path = o.path] {
            rec::OutText out(path);
            return rec::write_log_text(log, state.names, header, state.scale, extras, out);
        });
    }
    const bool read_ok = walk_log(state, *thread_at(state, index).log, extras, o.last, cp, timelines);
    // The paths are in `cp` now: the last pass frees the counts before the
    // result's columns are made, so the two are never held at once.
    if (o.last) thread_at(state, index).log->drop_path_counts();
    ThreadExport result;
    result.take(cp);
    result.error = read_ok ? std::string() : "cannot read back the spill file";
    if (!in_background && (!o.path.empty() || o.want_text)) {
        rec::OutText out(o.path);
        std::string failed = rec::write_log_text(log, state.names, header, state.scale, extras, out);
        if (result.error.empty()) result.error = failed;
        if (o.want_text) result.text = std::string(out.text());
    }
    result.count = header.count;
    result.depth = header.depth;
    result.cpu = thread_cpu(state, index);
    return result;
}

}  // namespace varbo::hook
