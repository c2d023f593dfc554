/*
 * Runs a list of timed calls and returns through one thread log and gives back the tree text
 * written from it. The scale, drop rule, memory and name table are built for this run alone. CPU
 * counting and the record file are set up before the first event; the optional stop, the file's
 * completion and the text follow the last.
 */
#include "session/replay.h"

#include <memory>
#include <stdexcept>

#include "log/log_memory.h"
#include "log/log_text.h"
#include "stream/out_text.h"
#include "stream/record_file.h"
#include "log/thread_log.h"
#include "calls/time_scale.h"
#include "stream/tree_text_writer.h"

namespace varbo::hook {

namespace {

// Fixed header fields, so that the file is the same on every run.
rec::RecordFileHeader replay_header(const ReplayOptions &o, const rec::TimeScale &scale) {
    rec::RecordFileHeader h;
    h.pid = 4242;
    h.mode = static_cast<uint32_t>(o.mode);
    h.ident = 7;
    h.ticks_per_unit = scale.ticks_per_unit();
    h.zin_threshold = o.zin_threshold;
    h.unit = o.unit;
    h.clock = "CLOCK_MONOTONIC";
    h.thread = "MainThread";
    h.program = "replay.py";
    h.cpu = o.cpu_clock.has_value();
    return h;
}

}  // namespace

std::string replay(const std::vector<std::pair<std::optional<std::string>, int64_t>> &events,
                   const ReplayOptions &o) {
    rec::TimeScale scale(o.unit);
    rec::DropRule rule(o.mode, o.zin_threshold, scale);
    rec::LogMemory memory(o.max_memory, o.spill_dir);
    rec::NameTable names;
    rec::ThreadLog log(memory, rule);
    // The loop indexes the readings by event with no bounds check, so a list of another length is
    // refused before any event runs.
    if (o.cpu_clock && o.cpu_clock->size() != events.size())
        throw std::invalid_argument("cpu_clock: one reading per event");
    if (o.cpu_clock) log.count_cpu(false);
    if (!o.record_path.empty())
        log.record_into(std::make_unique<rec::RecordFile>(o.record_path, replay_header(o, scale)), names);
    for (size_t i = 0; i < events.size(); ++i) {
        const auto &[name, t] = events[i];
        // Given before the call or return is logged, so that event i goes with reading i.
        if (o.cpu_clock) log.cpu_clock().give((*o.cpu_clock)[i]);
        if (name)
            log.call(names.intern(*name), t);
        else
            log.ret(t);
    }
    // Comes before the last records are written and the tree is made, so that both see the calls
    // ended at stop_at.
    if (o.stop_at) log.close_all(*o.stop_at);
    if (!o.record_path.empty()) {
        log.write_records();
        log.close_record_file(false);
    }
    rec::TreeHeader header;
    header.tid = o.tid;
    header.mode = o.mode;
    header.count = static_cast<int64_t>(log.discovered());
    header.depth = log.tree_depth();
    header.zin_threshold = o.zin_threshold;
    rec::OutText out("");
    rec::write_log_text(log, names, header, scale, rec::FlagTexts{{"", o.unfinished, "", ""}}, out);
    return std::string(out.text());
}

}  // namespace varbo::hook
