// TreeTextScan below the binding: tree texts and record files read as a
// stream into the reports' call paths (and on into the timeline outputs
// given, such as a Chrome trace or a speedscope file, and a tree text), never built as trees. One NameTable
// names the functions of every file a scan reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "passes/call_pass.h"
#include "calls/interval.h"
#include "stream/record_file.h"
#include "stream/timeline_sink.h"
#include "stream/tree_text_writer.h"

namespace varbo::hook {

// Where a scan's intervals go besides the call paths, and how they are told.
struct ScanOptions {
    size_t longest = rec::kLongestKept;
    std::vector<rec::TimelineSink *> timelines;  // each gets every interval read
    uint32_t pid = 1;                            // the file's process and thread there
    uint32_t chrome_tid = 1;
    std::string profile_name;                    // the file's profile there
    double ns_per_unit = 1e9;                    // a tree text's times (a record file says its own)
    // The extra displays of the calls' flags (unfinished, inherited, both):
    // a record file's calls are shown so, and a tree text's calls shown as
    // inherited count by their time alone. A record file's tree text is
    // written to `tree_path` or, with `want_text` and no path, returned;
    // headed with `tid` and `extra`.
    std::string unfinished, inherited, inherited_unfinished;
    std::string tree_path;
    bool want_text = false;
    std::string tid, extra;
};

// A tree text's header line.
struct TreeTextHead {
    rec::TreeHeader fields;
    std::string tag;
    std::string error;  // empty when the header was read
};

struct TreeTextPass : PassResult {
    TreeTextHead header;
};

// A record file's header.
struct RecordHead {
    rec::RecordFileHeader fields;
    std::string error;                      // empty when it was read
    std::optional<double> first_start_ns;   // its first record's start, when read_record_head looked
};

struct RecordsPass : PassResult {
    RecordHead header;
    uint64_t count = 0;  // the calls it counts
    uint64_t kept = 0;   // its records
    bool finished = false;
    uint64_t unfinished_calls = 0;
    uint32_t depth = 0;
};

// The tree text in the file `path`, or `text` when given.
TreeTextPass scan_tree_text(rec::NameTable &names, const std::string &path, const std::optional<std::string> &text,
                            const ScanOptions &options);
// The record file `path`; with a reading error, its call paths are empty.
RecordsPass scan_records(rec::NameTable &names, const std::string &path, const ScanOptions &options);
// The header of the record file `path`, read alone, with its first start.
RecordHead read_record_head(const std::string &path);
// The header of the tree text file `path`, read alone.
TreeTextHead read_tree_text_head(const std::string &path);
// The start of the first interval of the tree text file `path`.
std::optional<double> tree_text_first_start(const std::string &path);

}  // namespace varbo::hook
