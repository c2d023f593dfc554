#include "log/thread_log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "log/log_memory.h"

namespace varbo::rec {

namespace {

constexpr uint32_t kLargestChunk = 65536;  // 1.5 MiB (2 MiB with CPU values)

}  // namespace

DropRule::DropRule(int mode, double threshold_in_unit, TimeScale s)
    : keep_all(mode != 0), threshold(threshold_in_unit), scale(s) {
    // Well past the threshold, integer ticks decide alone; near it (and for
    // odd thresholds) the values themselves are compared.
    double ticks = threshold_in_unit * s.ticks_per_unit();
    keep_ticks = std::isfinite(ticks) && ticks < 4e18 ? static_cast<int64_t>(std::max(ticks, 0.0)) * 2 + 2
                                                      : INT64_MAX;
}

ThreadLog::~ThreadLog() { clear(); }

void ThreadLog::new_chunk() {
    uint32_t cap = chunks_.empty() ? first_chunk_ : std::min(kLargestChunk, chunks_.back().cap * 2);
    Chunk made{};
    made.cap = cap;
    made.mem = static_cast<LogRecord *>(std::malloc(sizeof(LogRecord) * cap));
    if (!made.mem) throw std::bad_alloc();
    if (cpu_.on()) {
        made.cpu = static_cast<int64_t *>(std::malloc(sizeof(int64_t) * cap));
        if (!made.cpu) {
            std::free(made.mem);
            throw std::bad_alloc();
        }
        made.has_cpu = true;
    }
    // The chunk before is complete once the new one is last: it leaves for
    // the record file at once and is freed there, or else the budget may
    // spill it.
    if (!chunks_.empty()) {
        const uint32_t done = static_cast<uint32_t>(chunks_.size() - 1);
        if (file_ && write_new(false))
            leave_for_file(done);
        else
            memory_.completed(this, done);
    }
    chunks_.push_back(made);
    memory_.reserve(made.bytes());  // a failed spill is seen by the recorder, which stops
    memory_.add(made.bytes());
}

void ThreadLog::add_cpu_values(Chunk &c) {
    // A chunk in memory made before CPU time was counted: its records so far
    // used none.
    c.cpu = static_cast<int64_t *>(std::calloc(c.cap, sizeof(int64_t)));
    if (!c.cpu) throw std::bad_alloc();
    c.has_cpu = true;
    memory_.add(sizeof(int64_t) * c.cap);
}

void ThreadLog::call_in_full(uint32_t name, int64_t t, uint32_t flags) {
    if (raw_) raw_->push_back(RawEvent{name, t});
    LogRecord *r = slot_for_append();
    *r = LogRecord{name | flags, static_cast<uint32_t>(frames_.size() + 1), t, 0};
    Chunk &c = chunks_.back();
    int64_t cpu = 0;
    if (cpu_.on()) {
        cpu = cpu_.now(t);
        if (!c.cpu) add_cpu_values(c);
        c.cpu[c.size - 1] = cpu;
    }
    const uint32_t parent = frames_.empty() ? PathCounts::kTop : frames_.back().path;
    uint32_t path = paths_.cached_child(parent, name);
    if (path == PathCounts::kNone) path = new_path(parent, name);
    frames_.emplace_back(static_cast<uint32_t>(chunks_.size() - 1), c.size - 1, records_, t, path);
    if (cpu_.on()) cpu_starts_.push_back(cpu);
    ++records_;
    ++discovered_;
    if (flags & kInherited) {
        inherited_ = frames_.size();
        note_plain();
    }
    if (t >= next_write_) write_due(t);
}

uint32_t ThreadLog::new_path(uint32_t parent, uint32_t name) {
    const size_t known = paths_.size();
    const uint32_t path = paths_.child(parent, name);
    if (paths_.size() != known) count_path_memory();
    return path;
}

void ThreadLog::drop_last(uint32_t path, int64_t ticks, int64_t cpu) {
    if (file_ || keep_drops_) note_drop(path, ticks, cpu);
    pop_last();
}

void ThreadLog::end_elsewhere(uint32_t chunk, uint32_t slot, uint64_t index, size_t depth, uint32_t path,
                              int64_t start, int64_t t) {
    view_.ended(index, static_cast<uint32_t>(depth), path, paths_.func(path), start, t, rule_.scale);
    Chunk &c = chunks_[chunk];
    if (c.mem)
        c.mem[slot].end = t;
    else if (c.offset >= 0)
        patches_.push_back(Patch{chunk, slot, t, 0, 0});
    // else only the record file holds it: the patch below
    if (index < written_) file_->patch(index, t, 0, 0);
}

void ThreadLog::close_top(int64_t t, uint32_t flags) {
    if (frames_.empty()) return;
    if (raw_) raw_->push_back(RawEvent{kNameMask, t});
    const Frame f = frames_.back();
    frames_.pop_back();
    int64_t cpu_start = 0;
    if (!cpu_starts_.empty()) {
        cpu_start = cpu_starts_.back();
        cpu_starts_.pop_back();
    }
    if (frames_.size() < inherited_) {
        inherited_ = frames_.size();
        note_plain();
        paths_.add_inherited(f.path, t - f.start);
    } else {
        paths_.add(f.path, t - f.start);
    }
    int64_t used = 0;
    if (cpu_.on()) {
        // A clock restarted by a fork reads less than it did: nothing used.
        used = std::max<int64_t>(cpu_.now(t) - cpu_start, 0);
        if (used > 0) paths_.add_cpu(f.path, used);
    }
    if (f.index + 1 == records_ && rule_.drops(f.start, t)) {
        // Childless and within the threshold: the last record, so it goes
        // (counted by its path above).
        drop_last(f.path, t - f.start, used);
        return;
    }
    // The tree's depth counts the virtual root and this call.
    uint32_t stack = static_cast<uint32_t>(frames_.size() + 2);
    if (stack > tree_depth_) tree_depth_ = stack;
    view_.ended(f.index, stack - 1, f.path, paths_.func(f.path), f.start, t, rule_.scale);
    Chunk &c = chunks_[f.chunk];
    if (c.mem) {
        c.mem[f.slot].end = t;
        c.mem[f.slot].name |= flags;
        if (cpu_.on() && !c.cpu) add_cpu_values(c);
        if (c.cpu) c.cpu[f.slot] = used;
    } else if (c.offset >= 0) {
        patches_.push_back(Patch{f.chunk, f.slot, t, flags, used});
    }  // else only the record file holds it: the patch below
    if (f.index < written_) file_->patch(f.index, t, flags, used);
}

void ThreadLog::close_all(int64_t t) {
    hidden_at_base_ = 0;
    while (!frames_.empty()) close_top(t, kUnfinished);
}

void ThreadLog::count_path_memory() {
    // Only when a path is new: the trie grows with the paths, not the calls.
    const size_t now = paths_.bytes();
    if (now > path_bytes_) memory_.add(now - path_bytes_);
    else memory_.remove(path_bytes_ - now);
    path_bytes_ = now;
}

void ThreadLog::uncount_kept_since(size_t frame) {
    // The calls that ended under the open call `frame` are its descendants;
    // the log still holds the kept ones, from its record on, each at the
    // depth that, with the names above it, gives its path. (Those only the
    // record file holds stay counted.)
    const uint64_t from = frames_[frame].index;
    const uint32_t base = static_cast<uint32_t>(frame + 1);  // the depth of its record
    std::vector<uint32_t> path_at;  // by depth below base
    path_at.push_back(frames_[frame].path);
    size_t next_open = frame;
    for_each_from(from, [&](uint64_t at, const Record &r) {
        if (at <= from) return;
        const uint32_t level = r.depth - base;  // 1 for a child of `frame`
        if (level == 0 || level > path_at.size()) return;
        const uint32_t path = paths_.find(path_at[level - 1], r.name & kNameMask);
        path_at.resize(level);
        path_at.push_back(path);
        while (next_open < frames_.size() && frames_[next_open].index < at) ++next_open;
        const bool still_open = next_open < frames_.size() && frames_[next_open].index == at;
        if (path != PathCounts::kNone && !still_open) paths_.subtract(path, r.end - r.start);
    });
}

void ThreadLog::discard_from(size_t frame) {
    if (frame >= frames_.size()) return;
    // What ended under it since it opened is all below its path. When its
    // path had no earlier call (nor an inherited one), nothing else is there: zero it all (the
    // tracer's own calls, the ones discarded, are made once per recording,
    // so this is their case). Else the kept calls are taken off one by one,
    // and the ones dropped from the log under it stay counted.
    const uint32_t path = frames_[frame].path;
    if (paths_.calls(path) == 0 && !paths_.inherited(path))
        paths_.zero_below(path);
    else
        uncount_kept_since(frame);
    uint64_t keep = frames_[frame].index;
    view_.forget_from(keep);
    frames_.erase(frames_.begin() + static_cast<std::ptrdiff_t>(frame), frames_.end());
    if (cpu_starts_.size() > frame) cpu_starts_.resize(frame);
    inherited_ = std::min(inherited_, frame);
    note_plain();
    uint64_t removed = records_ - keep;
    while (records_ > keep) pop_last();
    discovered_ = discovered_ > removed ? discovered_ - removed : 0;
}

bool ThreadLog::first_start(int64_t &start) const {
    if (records_ == 0) return false;
    const Chunk &c = chunks_.front();
    if (c.mem) {
        start = c.mem[0].start;
        return true;
    }
    if (c.offset < 0) {  // in the record file only
        start = first_start_;
        return true;
    }
    LogRecord r;
    if (!memory_.spill().read(c.offset, &r, sizeof r)) return false;
    start = r.start;
    return true;
}

uint32_t ThreadLog::open_name(size_t frame) const {
    // The last name of its call path, wherever its record is.
    return paths_.func(frames_[frame].path);
}

std::vector<uint32_t> ThreadLog::open_stack() const {
    std::vector<uint32_t> open;
    open.reserve(frames_.size());
    for (size_t i = 0; i < frames_.size(); ++i) open.push_back(open_name(i));
    return open;
}

void ThreadLog::clear() {
    for (Chunk &c : chunks_) {
        if (c.mem) {
            std::free(c.mem);
            std::free(c.cpu);
            memory_.remove(c.bytes());
        }
    }
    chunks_.clear();
    frames_.clear();
    cpu_starts_.clear();
    inherited_ = 0;
    note_plain();
    patches_.clear();
    paths_.clear();
    view_.clear();
    cpu_.forget_reading();
    in_file_only_ = 0;
    if (path_bytes_) memory_.remove(path_bytes_);
    path_bytes_ = 0;
    if (raw_) raw_->clear();
    discovered_ = 0;
    records_ = 0;
    tree_depth_ = 1;
    file_.reset();  // in a forked child, the parent's: left to it
    next_write_ = INT64_MAX;
    write_chunk_ = write_slot_ = 0;
    written_ = 0;
    drops_.clear();
    drop_slot_.clear();
}

void ThreadLog::pop_last() {
    // Only the last chunk may be empty, when the one before is in the
    // record file only; the last record is then that one's.
    size_t i = chunks_.size() - 1;
    if (chunks_[i].size == 0 && i > 0) --i;
    --chunks_[i].size;
    --records_;
    Chunk &c = chunks_.back();
    if (c.size == 0 && chunks_.size() > 1) {
        Chunk &before = chunks_[chunks_.size() - 2];
        if (before.mem || before.offset >= 0) {
            std::free(c.mem);
            std::free(c.cpu);
            memory_.remove(c.bytes());
            chunks_.pop_back();
            // The last chunk is always in memory: bring a spilled one back.
            if (!chunks_.back().mem) reload(chunks_.back(), static_cast<uint32_t>(chunks_.size() - 1));
        }
    }
    if (records_ < written_) cut_written();
}

void ThreadLog::release_written() {
    for (uint32_t i = 0; i < chunks_.size(); ++i)
        if (chunks_[i].mem) leave_for_file(i);
}

void ThreadLog::leave_for_file(uint32_t index) {
    Chunk &c = chunks_[index];
    if (index == 0 && c.size) first_start_ = c.mem[0].start;
    std::free(c.mem);
    std::free(c.cpu);
    c.mem = nullptr;
    c.cpu = nullptr;
    c.offset = -1;
    memory_.remove(c.bytes());
    ++in_file_only_;
}

void ThreadLog::reload(Chunk &c, uint32_t index) {
    auto *mem = static_cast<LogRecord *>(std::calloc(c.cap, sizeof(LogRecord)));
    if (!mem) throw std::bad_alloc();
    int64_t *cpu = nullptr;
    if (c.has_cpu) {
        cpu = static_cast<int64_t *>(std::calloc(c.cap, sizeof(int64_t)));
        if (!cpu) {
            std::free(mem);
            throw std::bad_alloc();
        }
        memory_.spill().read(c.cpu_offset, cpu, sizeof(int64_t) * c.size);
    }
    memory_.spill().read(c.offset, mem, sizeof(LogRecord) * c.size);
    c.mem = mem;
    c.cpu = cpu;
    c.offset = c.cpu_offset = -1;
    memory_.add(c.bytes());
    size_t kept = 0;
    for (const Patch &p : patches_) {
        if (p.chunk == index) {
            mem[p.slot].end = p.end;
            mem[p.slot].name |= p.flags;
            if (p.cpu && !c.cpu) add_cpu_values(c);
            if (c.cpu) c.cpu[p.slot] = p.cpu;
        } else {
            patches_[kept++] = p;
        }
    }
    patches_.resize(kept);
}

bool ThreadLog::spill(uint32_t index) {
    if (static_cast<size_t>(index) + 1 >= chunks_.size()) return true;  // no longer completed
    Chunk &c = chunks_[index];
    if (!c.mem || c.size != c.cap) return true;
    const int64_t at = memory_.spill().append(c.mem, sizeof(LogRecord) * c.size);
    if (at < 0) return false;
    if (c.cpu) {
        const int64_t cpu_at = memory_.spill().append(c.cpu, sizeof(int64_t) * c.size);
        if (cpu_at < 0) return false;
        c.cpu_offset = cpu_at;
    }
    c.offset = at;
    std::free(c.mem);
    std::free(c.cpu);
    c.mem = nullptr;
    c.cpu = nullptr;
    memory_.remove(c.bytes());
    return true;
}

bool ThreadLog::load(uint32_t index, ChunkBuffer &buffer, const LogRecord *&out, const int64_t *&cpu) const {
    const Chunk &c = chunks_[index];
    if (c.mem) {
        out = c.mem;
        cpu = c.cpu;
        return true;
    }
    if (c.offset < 0) return false;  // in the record file only
    buffer.records.resize(c.size);
    out = buffer.records.data();
    cpu = nullptr;
    if (c.has_cpu) {
        buffer.cpu.resize(c.size);
        cpu = buffer.cpu.data();
        if (!memory_.spill().read(c.cpu_offset, buffer.cpu.data(), sizeof(int64_t) * c.size)) return false;
    }
    return memory_.spill().read(c.offset, buffer.records.data(), sizeof(LogRecord) * c.size);
}

}  // namespace varbo::rec
