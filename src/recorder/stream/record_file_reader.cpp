/*
 * Reads a record file back, including one whose writer stopped in the middle of a block. The
 * constructor maps the file and scan() walks its blocks once, collecting names, paths, patches and
 * drops but only noting where packed records lie. decode_all() then unpacks those records: a first
 * pass finds the latest time, the depth and the CPU clock if the file has no end block, and the
 * second pass applies patches, builds the path counts and hands each record to the visitor. Pages
 * already read are released along the way.
 */
#include "stream/record_file_reader.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "stream/record_packing.h"
#include "stream/varint.h"

namespace varbo::rec {

namespace {

// A cursor over the file's bytes that checks each read against what is left. A failed take() or
// span() does not move it.
class Bytes {
public:
    Bytes(const unsigned char *data, size_t size) : at_(data), end_(data + size) {}
    bool take(void *out, size_t n) {
        if (left() < n) return false;
        std::memcpy(out, at_, n);
        at_ += n;
        return true;
    }
    bool text(std::string &out) {
        uint32_t n;
        // The length is checked against the bytes left before anything is copied, so a damaged
        // length cannot cause a read past the end or a huge allocation.
        if (!take(&n, 4) || left() < n) return false;
        out.assign(reinterpret_cast<const char *>(at_), n);
        at_ += n;
        return true;
    }
    // The next `n` bytes, skipped over; null when fewer are left.
    const unsigned char *span(size_t n) {
        if (left() < n) return nullptr;
        const unsigned char *p = at_;
        at_ += n;
        return p;
    }
    size_t left() const noexcept { return static_cast<size_t>(end_ - at_); }
    const unsigned char *at() const noexcept { return at_; }

private:
    const unsigned char *at_;
    const unsigned char *end_;
};

// Matches the 16 bytes in front of each block, so it is read in one piece.
struct Block {
    uint32_t kind, count;
    uint64_t arg;
};

// A patch, and the CPU time used after it in a file that counts it.
size_t patch_size(const RecordFileHeader &h) { return sizeof(RecordPatch) + (h.cpu ? sizeof(int64_t) : 0); }

// Reads the header and leaves the cursor on the first block. The version decides h.cpu, which
// later sets the size of patches and the fields of records and drops.
bool read_header(Bytes &in, RecordFileHeader &h, std::string &error) {
    char magic[8];
    uint32_t version = 0, size = 0;
    if (!in.take(magic, 8) || std::memcmp(magic, kRecordMagic, 8) != 0) {
        error = "not a varbo record file";
        return false;
    }
    if (!in.take(&version, 4) || (version != kRecordVersion && version != kRecordCpuVersion)) {
        error = "record file version " + std::to_string(version) + " is not known";
        return false;
    }
    h.cpu = version == kRecordCpuVersion;
    constexpr size_t kFixed = 48;  // up to the texts
    if (!in.take(&size, 4) || size < kFixed || !in.take(&h.pid, 4) || !in.take(&h.mode, 4) ||
        !in.take(&h.ident, 8) || !in.take(&h.ticks_per_unit, 8) || !in.take(&h.zin_threshold, 8) ||
        !in.text(h.unit) || !in.text(h.clock) || !in.text(h.thread) || !in.text(h.program)) {
        error = "the header is cut short";
        return false;
    }
    // Room a later writer may add to the header, skipped.
    const size_t read = kFixed + 16 + h.unit.size() + h.clock.size() + h.thread.size() + h.program.size();
    // The 16 counts the four length fields of the texts. With 13 bytes of text, 77 bytes were
    // read; a stated size of 80 skips 3 more. Testing size < read first keeps the subtraction from
    // wrapping.
    if (size < read || !in.span(size - read)) {
        error = "the header is cut short";
        return false;
    }
    return true;
}

}  // namespace

// Reads the header from the first 1 MiB without going through the whole file. True means only that
// the header was good: first_start stays untouched when no record is found, so the caller should
// set it beforehand. The task fields are collected only when first_start is asked for.
bool read_record_header(const std::string &path, RecordFileHeader &header, std::string &error,
                        int64_t *first_start) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "cannot read " + path;
        return false;
    }
    // Far more than a header's four texts and the first blocks take: the
    // first write holds the first record.
    std::vector<unsigned char> head(1 << 20);
    f.read(reinterpret_cast<char *>(head.data()), static_cast<std::streamsize>(head.size()));
    Bytes in(head.data(), static_cast<size_t>(f.gcount()));
    if (!read_header(in, header, error)) return false;
    Block b;
    while (first_start && in.take(&b, sizeof b)) {
        if (b.kind == kNamesBlock || b.kind == kTaskBlock) {
            std::string name;
            for (uint32_t i = 0; i < b.count; ++i) {
                if (!in.text(name)) return true;
                if (b.kind == kTaskBlock) header.task.push_back(name);
            }
        } else if (b.kind == kPathsBlock || b.kind == kPatchesBlock) {
            // Only the size of these entries matters here: 8 bytes for a path, 24 or 32 for a
            // patch.
            if (!in.span(size_t(b.count) * (b.kind == kPathsBlock ? 8 : patch_size(header)))) return true;
        } else if (b.kind == kRecordsBlock || b.kind == kDropsBlock) {
            uint32_t bytes = 0;
            const unsigned char *packed = in.take(&bytes, 4) ? in.span(bytes) : nullptr;
            if (!packed) return true;
            Record r;
            if (b.kind == kRecordsBlock && b.count && RecordPacking(header.cpu).get(packed, packed + bytes, r)) {
                *first_start = r.start;
                return true;
            }
        } else if (b.kind != kTruncateBlock && b.kind != kEndBlock && b.kind != kCpuClockBlock) {
            // The length of an unknown block cannot be told, so the search stops, but the header
            // already read still stands.
            return true;
        }
    }
    return true;
}

RecordFileReader::RecordFileReader(const std::string &path, NameTable &names) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        error_ = "cannot read " + path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return;
    }
    size_ = static_cast<size_t>(st.st_size);
    // mmap refuses a length of 0. An empty file goes on to scan() without data and fails there on
    // the missing magic.
    if (size_) {
        // The mapping stays valid after the descriptor is closed, and the segments point into it,
        // so it has to last as long as the reader.
        void *m = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (m == MAP_FAILED) {
            error_ = "cannot read " + path + ": " + std::strerror(errno);
            size_ = 0;
        } else {
            data_ = static_cast<const unsigned char *>(m);
            ::madvise(m, size_, MADV_SEQUENTIAL);
        }
    }
    ::close(fd);
    if (ok()) scan(names);
}

RecordFileReader::~RecordFileReader() {
    if (data_) ::munmap(const_cast<unsigned char *>(data_), size_);
}

// Forgets everything from record `keep` on. With segments 0-99 and 100-149, keeping 120 leaves the
// second with 20 records, and keeping 100 removes it. Patches past the cut go too, or they would
// apply to later records that take the same indices.
void RecordFileReader::cut(uint64_t keep) {
    while (!segments_.empty() && segments_.back().first >= keep) segments_.pop_back();
    if (!segments_.empty()) {
        Segment &s = segments_.back();
        s.count = std::min(s.count, keep - s.first);
    }
    patches_.erase(patches_.lower_bound(keep), patches_.end());
    kept_ = std::min(kept_, keep);
}

// Walks the blocks in file order. Entries read before the point where the file breaks off are
// kept, but a records or drops block is used only if all its bytes are there.
void RecordFileReader::scan(NameTable &names) {
    Bytes in(data_, size_);
    if (!read_header(in, header_, error_)) return;
    Block b;
    uint64_t calls_made = 0;
    // A block the writer did not finish ends the file.
    while (in.take(&b, sizeof b)) {
        bool whole = true;
        switch (b.kind) {
        case kNamesBlock:
            for (uint32_t i = 0; i < b.count && whole; ++i) {
                std::string name;
                whole = in.text(name);
                // The position in name_of_ is the file's id and the value is the id in the
                // caller's table, so files with different numbering can share one table.
                if (whole) name_of_.push_back(names.intern(name));
            }
            break;
        case kPathsBlock:
            for (uint32_t i = 0; i < b.count && whole; ++i) {
                uint32_t pair[2];
                whole = in.take(pair, sizeof pair);
                if (whole) file_paths_.emplace_back(pair[0], pair[1]);
            }
            break;
        case kPatchesBlock:
            for (uint32_t i = 0; i < b.count && whole; ++i) {
                RecordPatch p;
                int64_t cpu = 0;
                whole = in.take(&p, sizeof p) && (!header_.cpu || in.take(&cpu, sizeof cpu));
                // A patch for a record not held at this point is ignored. Several patches to one
                // record merge: the last end and CPU value win, while flags add up.
                if (whole && p.index < kept_) {
                    Patch &to = patches_[p.index];
                    to.end = p.end;
                    to.flags |= p.flags & kFlagMask;
                    to.cpu = cpu;
                    // Patched ends count towards the latest time, which later serves as the end of
                    // calls still open.
                    last_ = std::max(last_, p.end);
                }
            }
            break;
        case kTruncateBlock:
            cut(b.arg);
            break;
        case kRecordsBlock:
        case kDropsBlock: {
            uint32_t bytes = 0;
            const unsigned char *packed = in.take(&bytes, 4) ? in.span(bytes) : nullptr;
            whole = packed != nullptr;
            if (!whole) break;
            const unsigned char *end = packed + bytes;
            if (b.kind == kDropsBlock) {
                for (uint32_t i = 0; i < b.count; ++i) {
                    uint64_t path, n, ticks, idle = 0;
                    // A drops block names paths the file has named before it.
                    if (!get_varint(packed, end, path) || !get_varint(packed, end, n) ||
                        !get_varint(packed, end, ticks) || (header_.cpu && !get_varint(packed, end, idle)) ||
                        path >= file_paths_.size()) {
                        error_ = "a drops block is malformed";
                        return;
                    }
                    // Indexed by path, so gaps are filled with entries of zero calls, which
                    // add_drops() skips. The check above bounds the index by the paths known, so a
                    // damaged number cannot ask for a huge table.
                    if (path >= drops_.size()) drops_.resize(path + 1, RecordDrops{0, 0, 0, 0});
                    RecordDrops &d = drops_[path];
                    d.path = static_cast<uint32_t>(path);
                    d.calls += n;
                    // Wrapping, not overflowing, on a damaged file.
                    const uint64_t span = static_cast<uint64_t>(unzigzag(ticks));
                    d.ticks = static_cast<int64_t>(static_cast<uint64_t>(d.ticks) + span);
                    d.cpu = static_cast<int64_t>(static_cast<uint64_t>(d.cpu) + span -
                                                 static_cast<uint64_t>(unzigzag(idle)));
                }
                break;
            }
            if (b.arg > kept_) {  // never written so: not a file of ours
                error_ = "records missing before record " + std::to_string(b.arg);
                return;
            }
            // A block may start before the end of what is held, and then replaces it: with 100
            // records kept, a block from index 90 drops records 90 to 99 first. Segments therefore
            // lie end to end without gaps or overlaps.
            cut(b.arg);
            segments_.push_back(Segment{b.arg, b.count, packed, end});
            kept_ = b.arg + b.count;
            break;
        }
        case kTaskBlock:
            header_.task.clear();
            for (uint32_t i = 0; i < b.count && whole; ++i) {
                std::string field;
                whole = in.text(field);
                if (whole) header_.task.push_back(field);
            }
            break;
        case kCpuClockBlock:
            cpu_clock_ = std::max(cpu_clock_, static_cast<int64_t>(b.arg));
            break;
        case kEndBlock:
            finished_ = true;
            calls_made = b.arg;
            written_depth_ = b.count;
            break;
        default:
            error_ = "unknown block kind " + std::to_string(b.kind);
            return;
        }
        // Unlike the breaks inside the switch, this one leaves the loop.
        if (!whole) break;
        release_before(in.at());
    }
    release_before(data_ + size_, true);
    // The times and depths the records hold, which a file its writer
    // finished gives in its end block (every call in it is closed).
    if (!finished_ && !decode_all(false, [](Record &) {})) return;
    uint64_t dropped = 0;
    for (const RecordDrops &d : drops_) dropped += d.calls;
    // Without an end block the total is worked out from what survived: 500 records kept and 20
    // calls dropped make 520.
    count_ = finished_ ? calls_made : kept_ + dropped;
    if (finished_ && written_depth_) depth_ = written_depth_;
}

// Unpacks all records in index order. The first pass (`second` false) only checks them and gathers
// the latest time, depth and CPU clock; the second relies on those values, so scan() runs the
// first beforehand where it is needed. The second pass counts unfinished_ up without resetting it.
bool RecordFileReader::decode_all(bool second, const std::function<void(Record &)> &visit) {
    // Patches are sorted by index and records come in index order, so one iterator moving forward
    // finds them all.
    auto patch = patches_.begin();
    released_ = 0;
    if (second) make_file_paths();
    // The paths of the calls around the current record. After depths 1, 2 and 3, a record at depth
    // 2 shrinks the list to one entry, and that entry is its parent. A record more than one level
    // below the one before it has no parent here and is refused.
    std::vector<uint32_t> open_path;  // by depth - 1
    uint64_t index = 0;
    for (const Segment &s : segments_) {
        const unsigned char *at = s.at;
        // A fresh decoder for each segment, as the writer starts a fresh packing for each block.
        RecordPacking packing(header_.cpu);
        // Everything before this segment has been decoded, so its pages can go.
        release_before(s.at);
        for (uint64_t i = 0; i < s.count; ++i, ++index) {
            Record r;
            if (!packing.get(at, s.end, r) || (r.name & kNameMask) >= name_of_.size() ||
                r.depth > open_path.size() + 1) {
                error_ = "record " + std::to_string(index) + " is malformed";
                return false;
            }
            open_path.resize(r.depth - 1);
            if (!second) {
                // Placeholders: the depth is all the first pass checks.
                open_path.push_back(0);
                last_ = std::max({last_, r.start, r.end});
                // An open record holds the CPU clock's reading at its start, so the last reading
                // is at least that much.
                if (header_.cpu && r.end == 0) cpu_clock_ = std::max(cpu_clock_, r.cpu);
                depth_ = std::max(depth_, r.depth + 1);
                continue;
            }
            while (patch != patches_.end() && patch->first < index) ++patch;
            if (patch != patches_.end() && patch->first == index) {
                r.end = patch->second.end;
                r.name |= patch->second.flags;
                r.cpu = patch->second.cpu;
            }
            // The file's name id becomes the caller's, with the flags kept; the range check above
            // makes the lookup valid.
            r.name = name_of_[r.name & kNameMask] | (r.name & kFlagMask);
            // An end of 0 after patching means the call never returned. It is closed at the latest
            // time seen: started at 8200 with a latest time of 9000, it gets a span of 800.
            const bool open = r.end == 0;
            if (open) {
                r.end = last_;
                r.name |= kUnfinished;
            }
            int64_t span;
            if (r.end < r.start || __builtin_sub_overflow(r.end, r.start, &span)) {
                error_ = "record " + std::to_string(index) + " ends before it starts";
                return false;
            }
            // A call still open used the CPU time from its start to the
            // clock's last reading. No call uses more than its span (nor
            // does one in a damaged file, which then cannot overflow the
            // sums).
            if (!header_.cpu) {
                r.cpu = 0;
            } else {
                // For an open call r.cpu is still a clock reading: a start of 400 and a last
                // reading of 700 give 300. The subtraction is unsigned so that damaged values wrap
                // instead of overflowing, and the clamp then brings the result into range.
                if (open)
                    r.cpu = static_cast<int64_t>(static_cast<uint64_t>(cpu_clock_) - static_cast<uint64_t>(r.cpu));
                r.cpu = std::clamp<int64_t>(r.cpu, 0, span);
            }
            if (r.name & kUnfinished) ++unfinished_;
            const uint32_t path =
                paths_.child(open_path.empty() ? PathCounts::kTop : open_path.back(), r.name & kNameMask);
            open_path.push_back(path);
            if (r.name & kInherited)
                paths_.add_inherited(path, span);
            else
                paths_.add(path, span);
            if (r.cpu > 0) paths_.add_cpu(path, r.cpu);
            // Called last, so the visitor sees the record with its patch, final name, end and CPU
            // time in place.
            visit(r);
        }
    }
    release_before(data_ + size_, true);
    if (second) add_drops();
    return true;
}

void RecordFileReader::release_before(const unsigned char *at, bool all) {
    // The pages read so far leave this process's memory (the file keeps
    // them), a few megabytes at a time: reading a large file back costs no
    // more memory than reading a small one.
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    if (!data_) return;
    // Rounded down to a whole page, as madvise needs: with 4096-byte pages, offset 10000 becomes
    // 8192. The page still being read therefore stays. Released pages are read from the file again
    // if touched, which lets decode_all() go back to the start.
    const size_t to = static_cast<size_t>(at - data_) & ~(page - 1);
    if (to <= released_ || (!all && to - released_ < (8u << 20))) return;
    ::madvise(const_cast<unsigned char *>(data_) + released_, to - released_, MADV_DONTNEED);
    released_ = to;
}

void RecordFileReader::make_file_paths() {
    // The paths the file names, made first and in its order, so that the
    // counts list them in the order the writer met them (their records,
    // met below, find them made).
    path_of_.assign(file_paths_.size(), PathCounts::kNone);
    for (size_t p = 0; p < file_paths_.size(); ++p) {
        const auto [parent, name] = file_paths_[p];
        const bool top = parent == kTopPath;
        // A path must name a parent listed before it, which rules out cycles and reads past the
        // entries made so far. One that breaks this, or has an unknown name, stays kNone, and so
        // do the paths below it.
        if ((!top && (parent >= p || path_of_[parent] == PathCounts::kNone)) || name >= name_of_.size()) continue;
        path_of_[p] = paths_.child(top ? PathCounts::kTop : path_of_[parent], name_of_[name]);
    }
}

void RecordFileReader::add_drops() {
    // The calls too short to keep, by the paths the file names.
    for (const RecordDrops &d : drops_)
        if (d.calls && d.path < path_of_.size() && path_of_[d.path] != PathCounts::kNone) {
            // Dropped calls have no records, so their number and total time are added straight to
            // the path; those whose path could not be made are left out.
            paths_.add_calls(path_of_[d.path], d.calls, d.ticks);
            if (d.cpu > 0) paths_.add_cpu(path_of_[d.path], std::min(d.cpu, d.ticks));
        }
}

}  // namespace varbo::rec
