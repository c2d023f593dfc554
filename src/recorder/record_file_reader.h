// Reads a record file (see record_file.h) back: the records with their ends
// patched in, the calls still open when the file ends closed at the last
// time it holds and marked unfinished, and every call counted by path, the
// ones dropped from the log too.
#pragma once

#include <string>
#include <vector>

#include "recorder/interval.h"
#include "recorder/path_counts.h"
#include "recorder/record.h"
#include "recorder/record_file.h"

namespace varbo::rec {

struct RecordFileRead {
    bool ok = false;
    std::string error;
    RecordFileHeader header;
    std::vector<Record> records;  // in pre-order; names are ids in the reader's table
    PathCounts paths;
    uint64_t unfinished = 0;
    uint32_t depth = 1;           // the tree's: the virtual root and the deepest call
};

// Reads `path`, interning its names into `names`. A file cut short in a
// block (the writer ended while writing) is read up to that block.
RecordFileRead read_record_file(const std::string &path, NameTable &names);

}  // namespace varbo::rec
