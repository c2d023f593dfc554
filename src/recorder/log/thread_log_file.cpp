// ThreadLog's record file: what the log records, appended as it goes.
#include <algorithm>
#include <cstdio>

#include "log/log_memory.h"
#include "log/thread_log.h"

namespace varbo::rec {

namespace {

constexpr int64_t kWriteEvery = 1000000000;  // clock ticks: a second

}  // namespace

void ThreadLog::record_into(std::unique_ptr<RecordFile> file, const NameTable &names) {
    file_ = std::move(file);
    names_ = &names;
    written_ = 0;
    write_chunk_ = write_slot_ = 0;
    next_write_ = 0;  // what is held already goes at the next call
    if (file_->failed()) memory_.spill().fail(file_->error());
}

bool ThreadLog::close_record_file(bool remove) {
    if (!file_) return false;
    bool complete = false;
    if (!remove && !file_->failed() && write_new(true)) {
        // Everything is in the file: it says so, with the tree's count and depth.
        file_->end(discovered_, tree_depth_);
        complete = file_->write();
        if (!complete) memory_.spill().fail(file_->error());
    }
    std::string path = file_->path();
    file_.reset();
    next_write_ = INT64_MAX;
    written_ = 0;
    // The drops went with the file's last write (or with the file): their
    // slots by path go too, before the end of a run makes the paths'
    // columns (4 bytes a path).
    std::vector<RecordDrops>().swap(drops_);
    std::vector<uint32_t>().swap(drop_slot_);
    if (remove) std::remove(path.c_str());
    return complete;
}

void ThreadLog::write_due(int64_t t) {
    if (!file_) {
        next_write_ = INT64_MAX;
        return;
    }
    next_write_ = t + kWriteEvery;
    write_new(true);
}

bool ThreadLog::write_records() { return !file_ || write_new(true); }

bool ThreadLog::write_new(bool with_drops) {
    file_->names(*names_);
    const size_t known = file_->paths_written();
    if (paths_.size() > known) {
        std::vector<uint32_t> pairs;
        pairs.reserve((paths_.size() - known) * 2);
        for (size_t p = known; p < paths_.size(); ++p) {
            pairs.push_back(paths_.parent(static_cast<uint32_t>(p)));
            pairs.push_back(paths_.func(static_cast<uint32_t>(p)));
        }
        file_->paths(static_cast<uint32_t>(known), pairs);
    }
    gather_records();
    if (with_drops) {
        // What was dropped since the last write, which the reader adds up,
        // in path order as the file has always had it.
        std::sort(drops_.begin(), drops_.end(),
                  [](const RecordDrops &a, const RecordDrops &b) { return a.path < b.path; });
        file_->drops(drops_);
        for (const RecordDrops &d : drops_) drop_slot_[d.path] = kNoDrop;
        drops_.clear();
    }
    // The thread's CPU clock now, which the calls still open when the file
    // ends (a killed run) are timed up to.
    if (cpu_.on() && file_->counts_cpu()) file_->cpu_clock(cpu_.latest());
    if (file_->write()) return true;
    memory_.spill().fail(file_->error());
    next_write_ = INT64_MAX;
    return false;
}

void ThreadLog::gather_records() {
    // The records from the last written on, chunk by chunk, all in memory:
    // a chunk is written before it may be spilled.
    while (write_chunk_ < chunks_.size()) {
        const Chunk &c = chunks_[write_chunk_];
        if (write_slot_ < c.size && c.mem) {
            file_->records(written_, c.mem + write_slot_, c.cpu ? c.cpu + write_slot_ : nullptr, c.size - write_slot_);
            written_ += c.size - write_slot_;
            write_slot_ = c.size;
        }
        if (write_chunk_ + 1 >= chunks_.size()) break;
        ++write_chunk_;
        write_slot_ = 0;
    }
}

void ThreadLog::note_drop(uint32_t path, int64_t ticks, int64_t cpu) {
    if (path >= drop_slot_.size()) drop_slot_.resize(std::max<size_t>(paths_.size(), path + 1), kNoDrop);
    uint32_t &slot = drop_slot_[path];
    if (slot == kNoDrop) {
        slot = static_cast<uint32_t>(drops_.size());
        drops_.push_back(RecordDrops{path, 0, 0, 0});
    }
    RecordDrops &d = drops_[slot];
    ++d.calls;
    d.ticks += ticks;
    d.cpu += cpu;
}

void ThreadLog::cut_written() {
    // Records already written were taken off the end of the log.
    written_ = records_;
    write_chunk_ = chunks_.empty() ? 0 : static_cast<uint32_t>(chunks_.size() - 1);
    write_slot_ = chunks_.empty() ? 0 : chunks_.back().size;
    file_->truncate(records_);
}

}  // namespace varbo::rec
