// One thread's call log: fixed-size records in chunks that grow up to a
// limit (with CPU timing on, each chunk has the records' CPU values beside
// it), the stack of calls still open, and the counts the tree text needs.
//
// A record is written when its call starts and completed when it ends, so
// the log is the tree in pre-order. A childless call that ends within the
// zero-span threshold is the last record of the log when it closes and is
// removed in constant time (the tree's mode 0). Every call that ends, kept
// or removed, is also counted by its call path (PathCounts), so the
// aggregates are exact whatever the log keeps.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "log/cpu_clock.h"
#include "calls/interval.h"
#include "paths/live_view.h"
#include "paths/path_counts.h"
#include "calls/record.h"
#include "stream/record_file.h"
#include "calls/time_scale.h"

namespace varbo::rec {

class LogMemory;

struct DropRule {
    bool keep_all = false;    // a mode other than 0
    double threshold = 1e-7;  // in the time unit
    TimeScale scale;
    int64_t keep_ticks = 0;   // spans of at least this many ticks are always kept

    DropRule() = default;
    DropRule(int mode, double threshold_in_unit, TimeScale s);
    bool drops(int64_t start, int64_t end) const noexcept {
        if (keep_all || end - start >= keep_ticks) return false;
        // The same arithmetic as the tree's own rule, on the values written.
        return threshold > __builtin_fabs(scale.value(end) - scale.value(start));
    }
};

class ThreadLog {
public:
    // Records of a thread's log come in chunks of 2048 and more; a task's
    // log, which often holds a few, may start smaller.
    static constexpr uint32_t kFirstChunk = 2048;
    ThreadLog(LogMemory &memory, const DropRule &rule, uint32_t first_chunk = kFirstChunk)
        : memory_(memory),
          rule_(rule),
          first_chunk_(first_chunk),
          keep_ticks_(rule.keep_all ? INT64_MIN : rule.keep_ticks) {}
    ThreadLog(const ThreadLog &) = delete;
    ThreadLog &operator=(const ThreadLog &) = delete;
    ~ThreadLog();

    // Opens a call; with kInherited in `flags`, one a forked child inherits
    // open (entered under the inherited ones only): its time from `t` on is
    // counted by its path, but not the call, which is the parent's.
    // Inline for the hooks: a plain call (no flags, raw events or CPU time)
    // is written here, anything else by call_in_full.
    void call(uint32_t name, int64_t t, uint32_t flags = 0) {
        // Anything but the usual case goes out of line before a word is
        // written, so that the inline part calls nothing on its way.
        const uint32_t parent = frames_.empty() ? PathCounts::kTop : frames_.back().path;
        const uint32_t path = paths_.cached_child(parent, name);
        if (flags || !plain_ || path == PathCounts::kNone || chunks_.empty() ||
            chunks_.back().size == chunks_.back().cap || frames_.size() == frames_.capacity()) {
            call_in_full(name, t, flags);
            return;
        }
        Chunk &c = chunks_.back();
        const uint32_t slot = c.size++;
        const size_t depth = frames_.size();
        c.mem[slot] = LogRecord{name, static_cast<uint32_t>(depth + 1), t, 0};
        frames_.emplace_back(static_cast<uint32_t>(chunks_.size() - 1), slot, records_, t, path);
        ++records_;
        ++discovered_;
        if (t >= next_write_) write_due(t);
    }
    // A call that is not recorded (filtered out): only counted, so that its
    // return is matched with it and not with the recorded call below it.
    void skip() noexcept { ++(frames_.empty() ? hidden_at_base_ : frames_.back().hidden); }
    // Takes back the innermost call that was only counted, when there is
    // one above the innermost recorded call; whether there was.
    bool unskip() noexcept {
        uint32_t &hidden = frames_.empty() ? hidden_at_base_ : frames_.back().hidden;
        if (!hidden) return false;
        --hidden;
        return true;
    }
    // Ends the innermost open call, skipped or recorded; ignored when none is
    // open.
    // Inline for the hooks: a plain call's end (no raw events, CPU time or
    // inherited calls) is written here, anything else by close_top.
    void ret(int64_t t) {
        if (frames_.empty()) {
            if (hidden_at_base_) --hidden_at_base_;
            return;
        }
        Frame &top = frames_.back();
        if (top.hidden) {
            --top.hidden;
            return;
        }
        if (!plain_) {
            close_top(t, 0);
            return;
        }
        const uint64_t index = top.index;
        const int64_t start = top.start;
        const uint32_t path = top.path, chunk = top.chunk, slot = top.slot;
        const size_t depth = frames_.size();
        frames_.pop_back();
        paths_.add(path, t - start);
        if (index + 1 == records_ && t - start < keep_ticks_ && rule_.drops(start, t)) {
            drop_last(path, t - start, 0);
            return;
        }
        // The tree's depth counts the virtual root and this call.
        if (depth + 1 > tree_depth_) tree_depth_ = static_cast<uint32_t>(depth + 1);
        LogRecord *mem = chunks_[chunk].mem;
        if (!mem || index < written_) {  // spilled, or in the record file already
            end_elsewhere(chunk, slot, index, depth, path, start, t);
            return;
        }
        mem[slot].end = t;  // no CPU values: the log counts none
        view_.ended(index, static_cast<uint32_t>(depth), path, paths_.func(path), start, t, rule_.scale);
    }
    // Closes every open call at `t`, innermost first, marked unfinished.
    void close_all(int64_t t);
    // Removes the open call at stack position `frame` (0 outermost), the calls
    // above it and everything they recorded, from the log and the counts.
    void discard_from(size_t frame);

    // Takes back every call opened above the open call `frame`, recorded or
    // only counted, as if never made (thread_log_spans.cpp); returns how many
    // they were, so that their returns can be absorbed with skip().
    size_t take_back_above(size_t frame);

    // From now on, times each call's CPU time too, by path (a track's clock
    // starts paused: see CpuClock).
    void count_cpu(bool paused) {
        cpu_.start(paused);
        note_plain();
        cpu_starts_.resize(frames_.size(), 0);  // the calls open already used none
    }
    CpuClock &cpu_clock() noexcept { return cpu_; }

    size_t open_calls() const noexcept { return frames_.size(); }
    uint32_t open_name(size_t frame) const;

    // The names of the calls still open, outermost first (what a forked
    // child inherits).
    std::vector<uint32_t> open_stack() const;
    // Forgets everything recorded: the log is as new (kept raw events too).
    void clear();

    // The start of the first record, which is the earliest.
    bool first_start(int64_t &start) const;
    uint64_t discovered() const noexcept { return discovered_; }
    uint64_t kept() const noexcept { return records_; }
    uint32_t tree_depth() const noexcept { return tree_depth_; }
    // Every call ended so far (kept, dropped or closed unfinished) by path;
    // the inherited ones by their time alone.
    const PathCounts &path_counts() const noexcept { return paths_; }
    // Those of other logs folded into this one (a log that records nothing
    // itself: see RecorderState::end_track).
    void fold_paths(const ThreadLog &other) { paths_.merge(other.paths_); }
    // Frees the path counts once the last pass has taken them (the end of
    // a run: they are the largest part of a many-path log).
    void drop_path_counts() { paths_.clear(); }
    // Counts at most `max_paths` paths of their own, folding the calls past
    // them into name `fold` (see PathCounts::limit).
    void limit_paths(size_t max_paths, NameTable &names, const char *fold) noexcept {
        paths_.limit(max_paths, names, fold);
    }
    // Frees their look-up index only, before that last pass reads them.
    void drop_path_index() noexcept { paths_.drop_index(); }
    // As LiveView::keep_in_timeline.
    void keep_in_timeline(const std::vector<uint8_t> *names) noexcept { view_.keep_in_timeline(names); }
    // The longest kept calls, the top levels' timeline and span, so far.
    const LiveView &live_view() const noexcept { return view_; }
    // Whether every record is still in memory or the spill file (for_each
    // can visit them all).
    bool walkable() const noexcept { return in_file_only_ == 0; }

    // Keeps every event as it came as well (for checking the log against the
    // tree built from the same events).
    struct RawEvent {
        uint32_t name;  // kNameMask for a return
        int64_t t;
    };
    void keep_raw_events() {
        raw_ = std::make_unique<std::vector<RawEvent>>();
        note_plain();
    }
    const std::vector<RawEvent> *raw_events() const noexcept { return raw_.get(); }

    // Visits every record in order with its end filled in; false when some
    // are in the record file only (a log that writes one frees what it
    // wrote: read the file instead).
    template <class F>
    bool for_each(F &&visit) const;
    // Visits (index, record) from the chunk holding record `first` on,
    // leaving out the chunks only the record file holds; false when some
    // were left out.
    template <class F>
    bool for_each_from(uint64_t first, F &&visit) const;

    // From now on, appends what the log records to `file` as it goes (what
    // it holds already at the next write): every completed chunk, and the
    // new records every second, checked once per call.
    void record_into(std::unique_ptr<RecordFile> file, const NameTable &names);
    // Writes what is new to the record file now, the counts of the calls
    // dropped from the log with it; false when writing failed (the spill
    // file is then marked failed too, which stops the recording).
    bool write_records();
    const RecordFile *record_file() const noexcept { return file_.get(); }
    // Counts the calls dropped from the log before a record file is given
    // (a track gets one late), so that the file has them all.
    void keep_drops() noexcept { keep_drops_ = true; }
    // Closes the record file: complete, with what is left and an end block
    // (true once that is written), or removed with `remove`.
    bool close_record_file(bool remove);

    // Frees every record a completed record file holds (a log that records
    // nothing more).
    void release_written();

    // Writes chunk `index` to the spill file and frees it (the budget calls
    // this for completed chunks only); false when it could not.
    bool spill(uint32_t index);

private:
    // In memory (mem), in the spill file (offset), or, once a record file
    // has it, in neither.
    struct Chunk {
        LogRecord *mem = nullptr;  // null once spilled or written
        int64_t *cpu = nullptr;    // the records' CPU values, when counted
        uint32_t cap = 0;
        uint32_t size = 0;
        int64_t offset = -1;       // in the spill file, once spilled
        int64_t cpu_offset = -1;   // and its CPU values, when it keeps them
        bool has_cpu = false;      // whether it keeps CPU values, wherever they are
        size_t bytes() const noexcept { return (sizeof(LogRecord) + (has_cpu ? sizeof(int64_t) : 0)) * cap; }
    };
    // What load() reads a spilled chunk into.
    struct ChunkBuffer {
        std::vector<LogRecord> records;
        std::vector<int64_t> cpu;
    };
    struct Frame {
        Frame(uint32_t c, uint32_t s, uint64_t i, int64_t t, uint32_t p) noexcept
            : chunk(c), slot(s), index(i), start(t), hidden(0), path(p) {}
        uint32_t chunk;
        uint32_t slot;
        uint64_t index;  // of its record in the whole log
        int64_t start;
        uint32_t hidden;  // skipped calls open above it
        uint32_t path;    // in paths_
    };  // 32 bytes: the CPU clock at each start is in cpu_starts_
    struct Patch {  // the end of a record that was spilled before it closed
        uint32_t chunk;
        uint32_t slot;
        int64_t end;
        uint32_t flags;
        int64_t cpu;  // the CPU time used, when counted
    };

    void call_in_full(uint32_t name, int64_t t, uint32_t flags);
    void close_top(int64_t t, uint32_t flags);
    // The paths_ node of a call of `name` under `parent` not in its cache.
    uint32_t new_path(uint32_t parent, uint32_t name);
    // Removes the last record, a childless call that ended within the
    // threshold (counted by its path already).
    void drop_last(uint32_t path, int64_t ticks, int64_t cpu);
    // ret's end of a kept record whose chunk is spilled or written, or
    // that the record file holds already.
    void end_elsewhere(uint32_t chunk, uint32_t slot, uint64_t index, size_t depth, uint32_t path, int64_t start,
                       int64_t t);
    void write_due(int64_t t);
    bool write_new(bool with_drops);
    void gather_records();
    void note_drop(uint32_t path, int64_t ticks, int64_t cpu);
    void cut_written();
    // The next record's slot; a new chunk only when the last one is full.
    LogRecord *slot_for_append() {
        if (chunks_.empty() || chunks_.back().size == chunks_.back().cap) new_chunk();
        Chunk &c = chunks_.back();
        return c.mem + c.size++;
    }
    void new_chunk();
    void add_cpu_values(Chunk &c);
    void pop_last();
    void count_path_memory();
    void uncount_kept_since(size_t frame);
    void reload(Chunk &c, uint32_t index);
    void leave_for_file(uint32_t index);
    // Chunk `index`'s records and CPU values (null when it keeps none).
    bool load(uint32_t index, ChunkBuffer &buffer, const LogRecord *&out, const int64_t *&cpu) const;

    LogMemory &memory_;
    const DropRule &rule_;
    const uint32_t first_chunk_;
    std::vector<Chunk> chunks_;
    std::vector<Frame> frames_;
    std::vector<int64_t> cpu_starts_;  // by frame, when CPU time is counted
    std::vector<Patch> patches_;
    PathCounts paths_;
    LiveView view_;
    size_t in_file_only_ = 0;  // chunks freed once the record file had them
    size_t path_bytes_ = 0;  // what paths_ is counted for in memory_
    std::unique_ptr<std::vector<RawEvent>> raw_;
    uint32_t hidden_at_base_ = 0;  // skipped calls open below every recorded one
    size_t inherited_ = 0;         // the open calls at the bottom of the stack inherited at a fork
    // Whether the inline call and ret may write alone: no raw events kept,
    // no CPU time counted and no inherited call open (see note_plain).
    bool plain_ = true;
    void note_plain() noexcept { plain_ = !raw_ && !cpu_.on() && inherited_ == 0; }
    // Spans of at least this many ticks are always kept (the rule's
    // keep_ticks, or none when it keeps every call): ret's first test.
    const int64_t keep_ticks_;
    uint64_t discovered_ = 0;
    uint64_t records_ = 0;
    uint32_t tree_depth_ = 1;
    CpuClock cpu_;

    // The record file, and how far the log is written to it.
    std::unique_ptr<RecordFile> file_;
    const NameTable *names_ = nullptr;
    int64_t next_write_ = INT64_MAX;  // clock ticks: the hot path's one compare
    uint32_t write_chunk_ = 0;
    uint32_t write_slot_ = 0;
    uint64_t written_ = 0;             // records in the file
    int64_t first_start_ = 0;          // of the first record, once only the file has it
    // The calls dropped from the log since the last write: one entry per
    // path met since then, found through a 4-byte slot per path (kNoDrop
    // when none), so that a run of millions of paths neither keeps nor
    // scans an entry for each at every write.
    static constexpr uint32_t kNoDrop = UINT32_MAX;
    std::vector<RecordDrops> drops_;
    std::vector<uint32_t> drop_slot_;
    bool keep_drops_ = false;          // counted without a record file too
};

}  // namespace varbo::rec

#include "log/thread_log_walk.h"
