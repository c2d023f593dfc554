/*
 * Builds a thread's record file as blocks in memory and appends them to the file on write(). Most
 * methods add blocks to out_, while patches wait in a list of their own until flush_patches()
 * turns them into a block. Order matters, since a reader goes through the blocks from front to
 * back: names come before the paths and records that use them, and patches before a truncation or
 * new records.
 */
#include "stream/record_file.h"

#include <algorithm>
#include <cstring>

#include "stream/record_packing.h"

namespace varbo::rec {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "record files are little-endian");

namespace {

void put_text(std::vector<char> &out, const std::string &s) {
    uint32_t n = static_cast<uint32_t>(s.size());
    out.insert(out.end(), reinterpret_cast<const char *>(&n), reinterpret_cast<const char *>(&n) + 4);
    out.insert(out.end(), s.begin(), s.end());
}

template <class T>
void put_value(std::vector<char> &out, T v) {
    out.insert(out.end(), reinterpret_cast<const char *>(&v), reinterpret_cast<const char *>(&v) + sizeof v);
}

}  // namespace

RecordFile::RecordFile(const std::string &path, const RecordFileHeader &h)
    : path_(path), sink_(FileSink::create_locked(path, "the record file")), cpu_(h.cpu) {
    // A file that could not be created gets no header; the sink keeps the error for failed() and
    // error().
    if (!sink_.is_open()) return;
    out_.insert(out_.end(), kRecordMagic, kRecordMagic + 8);
    put_value(out_, cpu_ ? kRecordCpuVersion : kRecordVersion);
    put_value(out_, uint32_t(0));  // the header's size, set below
    put_value(out_, h.pid);
    put_value(out_, h.mode);
    put_value(out_, h.ident);
    put_value(out_, h.ticks_per_unit);
    put_value(out_, h.zin_threshold);
    for (const std::string *s : {&h.unit, &h.clock, &h.thread, &h.program}) put_text(out_, *s);
    uint32_t size = static_cast<uint32_t>(out_.size());
    // The size field sits at offset 12, after 8 bytes of magic and 4 of version. It counts the
    // whole header, magic included.
    std::memcpy(out_.data() + 12, &size, 4);
    write();
}

void RecordFile::block(uint32_t kind, uint32_t count, uint64_t arg) {
    put_value(out_, kind);
    put_value(out_, count);
    put_value(out_, arg);
}

void RecordFile::put(const void *data, size_t n) {
    const char *p = static_cast<const char *>(data);
    out_.insert(out_.end(), p, p + n);
}

void RecordFile::task(const std::vector<std::string> &fields) {
    block(kTaskBlock, static_cast<uint32_t>(fields.size()), 0);
    for (const std::string &f : fields) put_text(out_, f);
}

void RecordFile::names(const NameTable &table) {
    if (own_names_) {  // written with the blocks that use them
        table_ = &table;
        return;
    }
    // Only names added since the last call are written: with 10 written and 13 in the table, the
    // block holds 3 entries and its first id is 10.
    const size_t n = table.size();
    if (n == names_written_) return;
    block(kNamesBlock, static_cast<uint32_t>(n - names_written_), names_written_);
    for (size_t i = names_written_; i < n; ++i) put_text(out_, table[static_cast<uint32_t>(i)]);
    names_written_ = n;
}

// Gives the file's own id for a name of the recording, queueing the name on first use. Ids are
// stored plus one so that 0 can mean "none yet": with 5 names written and 1 waiting, a new name is
// stored as 7 and returned as 6.
uint32_t RecordFile::own_name(uint32_t id) {
    if (id >= own_id_.size()) own_id_.resize(size_t(id) + 1, 0);
    if (!own_id_[id]) {
        unwritten_.push_back(id);
        own_id_[id] = static_cast<uint32_t>(names_written_ + unwritten_.size());
    }
    return own_id_[id] - 1;
}

// Writes the queued names in the order own_name() numbered them, which is what makes their ids
// match. The table comes from names(), so that call has to come first and the table must stay
// alive.
void RecordFile::own_names_block() {
    if (unwritten_.empty() || !table_) return;
    block(kNamesBlock, static_cast<uint32_t>(unwritten_.size()), names_written_);
    for (uint32_t id : unwritten_) put_text(out_, (*table_)[id]);
    names_written_ += unwritten_.size();
    unwritten_.clear();
}

void RecordFile::paths(uint32_t first, const std::vector<uint32_t> &given) {
    if (given.empty()) return;
    std::vector<uint32_t> own;
    if (own_names_) {
        own = given;
        // Entries alternate parent and name, so the odd positions are names. Parents are path ids
        // and stay as they are.
        for (size_t i = 1; i < own.size(); i += 2) own[i] = own_name(own[i]);
        own_names_block();
    }
    const std::vector<uint32_t> &pairs = own_names_ ? own : given;
    block(kPathsBlock, static_cast<uint32_t>(pairs.size() / 2), first);
    put(pairs.data(), pairs.size() * sizeof(uint32_t));
    paths_written_ = first + pairs.size() / 2;
}

void RecordFile::flush_patches() {
    if (patches_.empty()) return;
    block(kPatchesBlock, static_cast<uint32_t>(patches_.size()), 0);
    // Each CPU value follows its own patch, so an entry takes 32 bytes instead of 24 and the two
    // lists must stay the same length.
    if (cpu_) {
        for (size_t i = 0; i < patches_.size(); ++i) {
            put(&patches_[i], sizeof(RecordPatch));
            put(&patch_cpu_[i], sizeof(int64_t));
        }
    } else {
        put(patches_.data(), patches_.size() * sizeof(RecordPatch));
    }
    patches_.clear();
    patch_cpu_.clear();
}

void RecordFile::truncate(uint64_t keep) {
    flush_patches();  // they name records from before the cut
    block(kTruncateBlock, 0, keep);
}

size_t RecordFile::open_packed() {
    // Kept as an offset, not a pointer, because out_ may move as entries are added.
    const size_t at = out_.size();
    put_value(out_, uint32_t(0));  // the byte count, set by close_packed
    return at;
}

void RecordFile::close_packed(size_t at) {
    const uint32_t bytes = static_cast<uint32_t>(out_.size() - at - 4);
    std::memcpy(out_.data() + at, &bytes, 4);
}

void RecordFile::records(uint64_t first, const LogRecord *r, const int64_t *cpu, size_t n) {
    // Patches gathered so far refer to records already logged. Written after this block, they
    // could land on new records that reuse an index.
    flush_patches();
    // Blocks small enough that a byte count in 32 bits always holds them.
    constexpr size_t kPerBlock = 1 << 20;
    for (size_t from = 0; from < n; from += kPerBlock) {
        const size_t count = std::min(kPerBlock, n - from);
        if (own_names_) {
            // A first pass over the block's records, because a names block cannot be put in the
            // middle of a records block. The second pass then finds every id assigned.
            for (size_t i = from; i < from + count; ++i) own_name(r[i].name & kNameMask);
            own_names_block();
        }
        block(kRecordsBlock, static_cast<uint32_t>(count), first + from);
        const size_t at = open_packed();
        // Packing starts afresh for each block, so a reader can decode a block without the one
        // before it.
        RecordPacking packing(cpu_);
        if (own_names_) {
            for (size_t i = from; i < from + count; ++i) {
                Record own = with_cpu(r[i], cpu ? cpu[i] : 0);
                // Only the name bits are swapped for the file's id; the flag bits around them
                // stay.
                own.name = (own.name & ~kNameMask) | (own_id_[own.name & kNameMask] - 1);
                packing.put(out_, own);
            }
        } else {
            for (size_t i = from; i < from + count; ++i) packing.put(out_, with_cpu(r[i], cpu ? cpu[i] : 0));
        }
        close_packed(at);
    }
}

void RecordFile::drops(const std::vector<RecordDrops> &added) {
    if (added.empty()) return;
    flush_patches();
    block(kDropsBlock, static_cast<uint32_t>(added.size()), 0);
    const size_t at = open_packed();
    for (const RecordDrops &d : added) {
        put_varint(out_, d.path);
        put_varint(out_, d.calls);
        put_varint(out_, zigzag(d.ticks));
        // The time not spent on the CPU is stored: 1000 ticks with 900 of CPU time gives 100.
        // Zigzag allows for a negative difference.
        if (cpu_) put_varint(out_, zigzag(d.ticks - d.cpu));
    }
    close_packed(at);
}

void RecordFile::end(uint64_t calls, uint32_t depth) {
    flush_patches();
    block(kEndBlock, depth, calls);
}

bool RecordFile::write() {
    flush_patches();
    const bool ok = sink_.write(out_.data(), out_.size());
    out_.clear();
    // One unusually large write does not keep its memory: above 16 MiB the emptied buffer is given
    // back.
    if (out_.capacity() > (16u << 20)) out_.shrink_to_fit();
    return ok;
}

}  // namespace varbo::rec
