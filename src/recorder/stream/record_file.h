// The record file of one thread: what the log holds, appended to a file in
// the run's folder while the program runs, so that a process that ends
// without saving (killed, crashed, left through a raw _exit) leaves its
// calls behind. The layout is in the README ("Record files").
//
// Everything is little-endian. A header, then blocks; each block is
// {u32 kind, u32 count, u64 arg} followed by its entries: fixed-size ones,
// or for records and drops a u32 byte count and the entries packed as
// varints. Blocks are gathered in a buffer and written with one write()
// each time the log writes, so the file grows by large sequential appends
// only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calls/interval.h"
#include "calls/record.h"
#include "stream/file_sink.h"

namespace varbo::rec {

inline constexpr char kRecordMagic[8] = {'V', 'A', 'R', 'B', 'O', 'R', 'E', 'C'};
inline constexpr uint32_t kRecordVersion = 2;
// A file that counts each call's CPU time as well (RecordFileHeader::cpu).
inline constexpr uint32_t kRecordCpuVersion = 3;
inline constexpr const char *kRecordSuffix = ".vrec";

enum RecordBlock : uint32_t {
    kNamesBlock = 1,     // arg: id of the first; entries {u32 bytes, UTF-8}
    kPathsBlock = 2,     // arg: id of the first; entries {u32 parent, u32 name}
    kPatchesBlock = 3,   // entries {u64 index, i64 end, u32 flags, u32 0}, version 3: then {i64 CPU time used}
    kTruncateBlock = 4,  // arg: the records kept; no entries
    kRecordsBlock = 5,   // arg: index of the first; u32 bytes, records packed (record_packing.h)
    kDropsBlock = 6,     // u32 bytes, then varints {path, calls, zigzag ticks}: added to the counts;
                         // version 3: then {zigzag(ticks - CPU time used)}
    kEndBlock = 7,       // arg: the calls made (the tree's count); count: the tree's depth; no entries
    kTaskBlock = 8,      // count: 4; entries {u32 bytes, UTF-8}: task, coroutine, parent task, thread
    kCpuClockBlock = 9,  // version 3, arg: the thread's CPU clock when written; no entries
};
// The parent of a top-level path in a paths block.
inline constexpr uint32_t kTopPath = UINT32_MAX;

struct RecordFileHeader {
    uint32_t pid = 0;
    uint32_t mode = 0;  // the trees' mode: 0 drops calls within the threshold
    uint64_t ident = 0;
    double ticks_per_unit = 1e9;
    double zin_threshold = 1e-7;  // in the unit
    bool cpu = false;  // each call's CPU time too: version 3
    std::string unit, clock, thread, program;
    // A task's file: its task, outermost coroutine, parent task and thread
    // (a task block); empty for a thread's.
    std::vector<std::string> task;
};

struct RecordPatch {
    uint64_t index;
    int64_t end;
    uint32_t flags;
    uint32_t zero;
};
static_assert(sizeof(RecordPatch) == 24, "patches are 24 bytes");

struct RecordDrops {
    uint32_t path;
    uint64_t calls;
    int64_t ticks;
    int64_t cpu;  // nanoseconds, in a file that counts CPU time
};

class RecordFile {
public:
    // Creates `path` (failing if it exists), locks it for as long as this
    // process holds it open, and writes the header.
    RecordFile(const std::string &path, const RecordFileHeader &header);
    RecordFile(const RecordFile &) = delete;
    RecordFile &operator=(const RecordFile &) = delete;

    // From now on (before any write), the file numbers the names it uses
    // itself and names only those: a file for a task names a few of the
    // recording's functions, not all of them.
    void use_own_names() noexcept { own_names_ = true; }

    // Blocks for the next write.
    // What a task's file records: its task block (written first).
    void task(const std::vector<std::string> &fields);
    void names(const NameTable &table);
    void paths(uint32_t first, const std::vector<uint32_t> &parent_name_pairs);
    void patch(uint64_t index, int64_t end, uint32_t flags, int64_t cpu = 0) {
        patches_.push_back({index, end, flags, 0});
        if (cpu_) patch_cpu_.push_back(cpu);
    }
    void truncate(uint64_t keep);
    // `n` records from index `first`, with their CPU values (`cpu`: null
    // for a log that keeps none).
    void records(uint64_t first, const LogRecord *r, const int64_t *cpu, size_t n);
    // The calls dropped since the last drops block, by path.
    void drops(const std::vector<RecordDrops> &added);
    // The thread's CPU clock as the calls still open read it.
    void cpu_clock(int64_t ns) {
        if (ns == cpu_clock_) return;
        cpu_clock_ = ns;
        block(kCpuClockBlock, 0, static_cast<uint64_t>(ns));
    }
    bool counts_cpu() const noexcept { return cpu_; }
    // The last block, when recording stopped and everything is written.
    void end(uint64_t calls, uint32_t depth);
    size_t paths_written() const noexcept { return paths_written_; }

    // Writes what is gathered; false once writing has failed (error()).
    // Does nothing in a forked child: the file is its parent's.
    bool write();

    const std::string &path() const noexcept { return path_; }
    bool failed() const noexcept { return !sink_.ok(); }
    bool created() const noexcept { return sink_.is_open(); }
    const std::string &error() const noexcept { return sink_.error(); }

private:
    void block(uint32_t kind, uint32_t count, uint64_t arg);
    void put(const void *data, size_t n);
    size_t open_packed();
    void close_packed(size_t at);
    void flush_patches();
    uint32_t own_name(uint32_t id);
    void own_names_block();

    std::string path_;
    FileSink sink_;
    std::vector<char> out_;  // what the next write() writes
    bool cpu_ = false;
    int64_t cpu_clock_ = -1;  // the last reading written
    std::vector<RecordPatch> patches_;
    std::vector<int64_t> patch_cpu_;  // by patch, in a file that counts CPU time
    size_t names_written_ = 0;
    bool own_names_ = false;
    const NameTable *table_ = nullptr;
    std::vector<uint32_t> own_id_;  // by the recording's id: the file's id + 1, or 0
    std::vector<uint32_t> unwritten_;  // the recording's ids of names not yet in a block
    size_t paths_written_ = 0;
};

}  // namespace varbo::rec
