// Reads a record file (see record_file.h) back as a stream, in two passes
// over the mapped file: the first takes the names, the paths, the patches,
// the cuts and the dropped calls and finds which records the file keeps;
// the second visits those records in pre-order with their ends patched in,
// the calls still open when the file ends closed at the last time it holds
// and marked unfinished, and counts every call by path, the ones dropped
// from the log too (a call inherited from a forking parent by its time
// alone: the parent counts the call). Memory grows with the names, paths and patches, never
// with the records.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "calls/interval.h"
#include "paths/path_counts.h"
#include "calls/record.h"
#include "stream/record_file.h"

namespace varbo::rec {

// Reads the header of the record file `path` alone, and with `first_start`
// the start of its first record (left as it is when none is found early in
// the file); false (with `error`) when it is not a record file.
bool read_record_header(const std::string &path, RecordFileHeader &header, std::string &error,
                        int64_t *first_start = nullptr);

class RecordFileReader {
public:
    // Opens `path` and makes the first pass, interning its names into
    // `names`. A file cut short in a block (the writer ended while writing)
    // is read up to that block.
    RecordFileReader(const std::string &path, NameTable &names);
    ~RecordFileReader();
    RecordFileReader(const RecordFileReader &) = delete;
    RecordFileReader &operator=(const RecordFileReader &) = delete;

    bool ok() const noexcept { return error_.empty(); }
    const std::string &error() const noexcept { return error_; }
    const RecordFileHeader &header() const noexcept { return header_; }
    // Whether the writer stopped recording and closed the file (not killed).
    bool finished() const noexcept { return finished_; }
    uint64_t kept() const noexcept { return kept_; }
    // The tree's count (every call, dropped ones too) and depth.
    uint64_t count() const noexcept { return count_; }
    uint32_t depth() const noexcept { return depth_; }

    // The second pass: `visit(const Record &)` for every record kept, names
    // as ids of the table given; false (and error()) on a malformed record.
    template <class F>
    bool for_each(F &&visit);
    // After for_each: every call by path (with their CPU times in a file
    // that counts them: header().cpu), and the calls closed unfinished.
    const PathCounts &paths() const noexcept { return paths_; }
    uint64_t unfinished() const noexcept { return unfinished_; }

private:
    struct Segment {  // records [first, first + count) packed at `at`
        uint64_t first;
        uint64_t count;
        const unsigned char *at;
        const unsigned char *end;
    };
    struct Patch {
        int64_t end;
        uint32_t flags;
        int64_t cpu;  // the CPU time used, in a file that counts it
    };
    void scan(NameTable &names);
    void cut(uint64_t keep);
    bool decode_all(bool second, const std::function<void(Record &)> &visit);
    void make_file_paths();
    void add_drops();
    void release_before(const unsigned char *at, bool all = false);

    const unsigned char *data_ = nullptr;
    size_t size_ = 0;
    size_t released_ = 0;  // bytes from data_ given back (whole pages)
    std::string error_;
    RecordFileHeader header_;
    bool finished_ = false;
    std::vector<uint32_t> name_of_;                        // file id -> table id
    std::vector<std::pair<uint32_t, uint32_t>> file_paths_;  // (parent, file name id)
    std::vector<uint32_t> path_of_;                        // file path id -> paths_ id
    std::vector<RecordDrops> drops_;                       // summed, by file path id
    std::vector<Segment> segments_;
    std::map<uint64_t, Patch> patches_;
    int64_t last_ = 0;
    int64_t cpu_clock_ = 0;  // the thread's CPU clock when last written
    uint64_t kept_ = 0, count_ = 0, unfinished_ = 0;
    uint32_t depth_ = 1;
    uint32_t written_depth_ = 0;  // from the end block, when there is one
    PathCounts paths_;
};

template <class F>
bool RecordFileReader::for_each(F &&visit) {
    if (!ok()) return false;
    return decode_all(true, [&](Record &r) { visit(static_cast<const Record &>(r)); });
}

}  // namespace varbo::rec
