/*
 * Reads a record file whole into memory, replays its blocks in order and then builds the call
 * paths from the records that remain. The blocks are a log: later ones patch, cut or overwrite
 * records from earlier ones, so nothing is counted until the last block is in. Names and paths are
 * numbered in the file by order of appearance, and both are translated to the reader's ids through
 * name_of and path_of. A file cut off in the middle of a block still gives what came before.
 */
#include "recorder/record_file_reader.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace varbo::rec {

namespace {

class Bytes {
public:
    // Only refers to the string, which must outlive it.
    explicit Bytes(const std::string &data) : data_(data) {}
    bool take(void *out, size_t n) {
        // Compares with what is left instead of adding n to at_, so a huge n cannot overflow. A
        // failed take moves nothing.
        if (data_.size() - at_ < n) return false;
        std::memcpy(out, data_.data() + at_, n);
        at_ += n;
        return true;
    }
    // A four-byte length, then that many bytes without a terminator.
    bool text(std::string &out) {
        uint32_t n;
        if (!take(&n, 4) || data_.size() - at_ < n) return false;
        out.assign(data_.data() + at_, n);
        at_ += n;
        return true;
    }
    bool skip_to(size_t to) {
        if (to > data_.size()) return false;
        at_ = to;
        return true;
    }
    size_t at() const noexcept { return at_; }
    bool done() const noexcept { return at_ == data_.size(); }

private:
    const std::string &data_;
    size_t at_ = 0;
};

// Read as raw bytes, so its layout is part of the file format. For truncate and records blocks
// `arg` is a position in the record list.
struct Block {
    uint32_t kind, count;
    uint64_t arg;
};

bool read_header(Bytes &in, RecordFileHeader &h, std::string &error) {
    char magic[8];
    uint32_t version, size, pid, zero;
    if (!in.take(magic, 8) || std::memcmp(magic, kRecordMagic, 8) != 0) {
        error = "not a varbo record file";
        return false;
    }
    if (!in.take(&version, 4) || version != kRecordVersion) {
        error = "record file version " + std::to_string(version) + " is not known";
        return false;
    }
    if (!in.take(&size, 4) || !in.take(&pid, 4) || !in.take(&zero, 4) || !in.take(&h.ident, 8) ||
        !in.take(&h.ticks_per_unit, 8) || !in.text(h.unit) || !in.text(h.clock) || !in.text(h.thread) ||
        !in.text(h.program) || !in.skip_to(size)) {
        error = "the header is cut short";
        return false;
    }
    h.pid = pid;
    return true;
}

}  // namespace

RecordFileRead read_record_file(const std::string &path, NameTable &names) {
    RecordFileRead out;
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        out.error = "cannot read " + path;
        return out;
    }
    const std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    Bytes in(data);
    if (!read_header(in, out.header, out.error)) return out;
    std::vector<uint32_t> name_of;                        // file id -> reader id
    std::vector<std::pair<uint32_t, uint32_t>> file_paths;  // (parent, file name id)
    // Each drops block replaces the one before it; adding them up would count calls twice.
    std::vector<RecordDrops> drops;                      // the last snapshot
    std::vector<Record> &records = out.records;
    Block b;
    // A block the writer did not finish ends the file.
    while (in.take(&b, sizeof b)) {
        bool whole = true;
        switch (b.kind) {
        case kNamesBlock:
            for (uint32_t i = 0; i < b.count && whole; ++i) {
                std::string name;
                whole = in.text(name);
                if (whole) name_of.push_back(names.intern(name));
            }
            break;
        case kPathsBlock:
            for (uint32_t i = 0; i < b.count && whole; ++i) {
                uint32_t pair[2];
                whole = in.take(pair, sizeof pair);
                if (whole) file_paths.emplace_back(pair[0], pair[1]);
            }
            break;
        case kPatchesBlock:
            for (uint32_t i = 0; i < b.count && whole; ++i) {
                RecordPatch p;
                whole = in.take(&p, sizeof p);
                if (whole && p.index < records.size()) {
                    records[p.index].end = p.end;
                    // Flags are only ever added, and the mask keeps a patch from changing the name
                    // id.
                    records[p.index].name |= p.flags & kFlagMask;
                }
            }
            break;
        case kTruncateBlock:
            if (b.arg < records.size()) records.resize(b.arg);
            break;
        case kRecordsBlock: {
            if (b.arg > records.size()) {  // never written so: not a file of ours
                out.error = "records missing before record " + std::to_string(b.arg);
                return out;
            }
            // The block overwrites from `arg` on: with 100 records held, `arg` 90 and a count of
            // 20, records 90 to 99 are replaced and 110 remain.
            records.resize(b.arg);
            const size_t from = records.size();
            records.resize(from + b.count);
            whole = in.take(records.data() + from, sizeof(Record) * b.count);
            // A records block that is cut short is dropped as a whole, so no half-filled record
            // stays.
            if (!whole) records.resize(from);
            break;
        }
        case kDropsBlock: {
            std::vector<RecordDrops> snapshot(b.count);
            whole = in.take(snapshot.data(), sizeof(RecordDrops) * b.count);
            if (whole) drops = std::move(snapshot);
            break;
        }
        default:
            // A block gives its count but not its length in bytes, so an unknown kind cannot be
            // stepped over.
            out.error = "unknown block kind " + std::to_string(b.kind);
            return out;
        }
        if (!whole) break;
    }
    // Names to the reader's ids; open calls closed at the last time seen.
    int64_t last = 0;
    for (const Record &r : records) last = std::max({last, r.start, r.end});
    std::vector<uint32_t> open_path;  // by depth - 1
    for (Record &r : records) {
        const uint32_t id = r.name & kNameMask;
        // Depth starts at 1 and may go at most one level below the record before, otherwise
        // open_path would have no parent for it.
        if (id >= name_of.size() || r.depth == 0 || r.depth > open_path.size() + 1) {
            out.error = "record " + std::to_string(&r - records.data()) + " is malformed";
            return out;
        }
        r.name = name_of[id] | (r.name & kFlagMask);
        // An end of 0 marks a call that was still open when the file ended.
        if (r.end == 0) {
            r.end = last;
            r.name |= kUnfinished;
        }
        if (r.name & kUnfinished) ++out.unfinished;
        // Leaves just the callers of this record. For depths 1, 2, 3, 2 the last record finds one
        // entry left and becomes a second child of the first.
        open_path.resize(r.depth - 1);
        const uint32_t path = out.paths.child(open_path.empty() ? PathCounts::kTop : open_path.back(), r.name & kNameMask);
        open_path.push_back(path);
        out.paths.add(path, r.end - r.start);
        out.depth = std::max(out.depth, r.depth + 1);
    }
    // The calls too short to keep, by the paths the file names.
    std::vector<uint32_t> path_of(file_paths.size(), PathCounts::kNone);
    for (size_t p = 0; p < file_paths.size(); ++p) {
        const auto [parent, name] = file_paths[p];
        const bool top = parent == kTopPath;
        // A parent must stand earlier in the list, so that its own entry is already settled. A
        // skipped path stays kNone, which makes its descendants skipped too.
        if ((!top && (parent >= p || path_of[parent] == PathCounts::kNone)) || name >= name_of.size()) continue;
        path_of[p] = out.paths.child(top ? PathCounts::kTop : path_of[parent], name_of[name]);
    }
    // Counts for a path that could not be placed are left out rather than added to another.
    for (const RecordDrops &d : drops)
        if (d.path < path_of.size() && path_of[d.path] != PathCounts::kNone)
            out.paths.add_calls(path_of[d.path], d.calls, d.ticks);
    out.ok = true;
    return out;
}

}  // namespace varbo::rec
