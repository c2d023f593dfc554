/*
 * Reads a tree text or a record file as a stream of intervals and hands each to a list of sinks:
 * the call paths first, then the timeline outputs and, for records, a tree text writer. Once the
 * stream ends the sinks are finished and the call paths are moved into the result. A record file
 * also has counts per path, which are applied to the call paths before that move. The functions
 * that read just a header or a first start build no call paths.
 */
#include "passes/tree_scans.h"

#include <memory>

#include "paths/exact_paths.h"
#include "paths/live_view.h"
#include "log/log_text.h"
#include "stream/out_text.h"
#include "stream/record_file_reader.h"
#include "calls/time_scale.h"
#include "stream/tree_text_reader.h"

namespace varbo::hook {

namespace {

// The timeline sources a scan feeds besides the call paths.
rec::TimelineSources timelines_of(const rec::NameTable &names, const ScanOptions &o, double ns_per_unit) {
    return rec::TimelineSources(o.timelines, {names, o.pid, o.chrome_tid, o.profile_name, ns_per_unit});
}

TreeTextHead head_of(const rec::TreeTextRead &read) {
    return TreeTextHead{read.header, read.tag, read.ok ? std::string() : read.error};
}

// The tree text the records of `reader` make, written as they are read.
struct RecordsText {
    std::unique_ptr<rec::OutText> out;
    // Declared after `out`, which it refers to, so it is destroyed first.
    std::unique_ptr<rec::TreeTextWriter> writer;

    RecordsText(const rec::RecordFileReader &reader, const rec::NameTable &names, const rec::TimeScale &scale,
                const ScanOptions &o) {
        // With no text asked for, both pointers stay null, which the caller has to check.
        if (o.tree_path.empty() && !o.want_text) return;
        rec::TreeHeader header;
        header.tid = o.tid;
        header.mode = static_cast<int>(reader.header().mode);
        // Count and depth go into the header before any record is visited, so they come from the
        // reader and not from the walk.
        header.count = static_cast<int64_t>(reader.count());
        header.depth = reader.depth();
        header.zin_threshold = reader.header().zin_threshold;
        header.extra = o.extra;
        out = std::make_unique<rec::OutText>(o.tree_path);
        writer = std::make_unique<rec::TreeTextWriter>(*out, names, header, rec::TickText(scale.decimals()));
    }
};

void read_records_into(rec::RecordFileReader &reader, rec::NameTable &names, const ScanOptions &o,
                       RecordsPass &result) {
    rec::CallPaths cp = PassOptions{o.longest}.call_paths();
    const std::vector<uint8_t> waits = names.starting_with(rec::kWaitName);  // all named by now
    cp.keep_in_timeline(&waits);
    const rec::TimeScale scale(reader.header().unit);
    const rec::FlagTexts extras{{"", o.unfinished, o.inherited, o.inherited_unfinished}};
    std::vector<rec::IntervalSink *> sinks{&cp};
    rec::TimelineSources outputs = timelines_of(names, o, scale.ticks_per_unit());
    outputs.add_to(sinks);
    RecordsText text(reader, names, scale, o);
    if (text.writer) sinks.push_back(text.writer.get());
    const bool read = reader.for_each([&](const rec::Record &record) {
        const rec::Interval iv = rec::interval_of(record, scale, extras);
        for (rec::IntervalSink *sink : sinks) sink->interval(iv);
    });
    cp.finish();
    outputs.finish();
    if (text.writer) {
        // The writer finishes before the file closes, since close() flushes what is buffered. A
        // write error is reported only if reading went well; a reading error is set further down.
        text.writer->finish();
        if (!text.out->close() && read) result.error = text.out->error();
    }
    if (o.want_text && o.tree_path.empty()) result.text = std::string(text.out->text());
    if (!read) result.error = reader.error();
    // The file may count calls that have no record, so the per-path counts come from the reader
    // rather than from the intervals seen.
    rec::use_path_counts(cp, reader.paths(), scale, reader.header().cpu);
    result.take(cp);
}

}  // namespace

TreeTextPass scan_tree_text(rec::NameTable &names, const std::string &path, const std::optional<std::string> &text,
                            const ScanOptions &o) {
    rec::CallPaths cp = PassOptions{o.longest}.call_paths();
    // An interval carries no flags, only its extra display, so inherited calls are told by these
    // two texts, given before the first interval arrives.
    cp.time_alone({o.inherited, o.inherited_unfinished});
    std::vector<rec::IntervalSink *> sinks{&cp};
    rec::TimelineSources outputs = timelines_of(names, o, o.ns_per_unit);
    outputs.add_to(sinks);
    rec::TreeTextRead read = read_tree_text(path, text ? std::string_view(*text) : std::string_view(), names, sinks);
    cp.finish();
    outputs.finish();
    TreeTextPass result;
    result.take(cp);
    result.header = head_of(read);
    result.error = result.header.error;
    return result;
}

RecordsPass scan_records(rec::NameTable &names, const std::string &path, const ScanOptions &o) {
    rec::RecordFileReader reader(path, names);
    RecordsPass result;
    result.header.fields = reader.header();
    result.header.error = reader.error();
    result.error = reader.error();
    // A reader that failed on opening is not walked; its error is already in both the header and
    // the result.
    if (reader.ok()) read_records_into(reader, names, o, result);
    result.count = reader.count();
    result.kept = reader.kept();
    result.finished = reader.finished();
    result.unfinished_calls = reader.unfinished();
    result.depth = reader.depth();
    return result;
}

RecordHead read_record_head(const std::string &path) {
    RecordHead head;
    // Stays negative when no first start is found, and the optional is then left empty.
    int64_t first = -1;
    rec::read_record_header(path, head.fields, head.error, &first);
    // Clock ticks are nanoseconds.
    if (first >= 0) head.first_start_ns = double(first);
    return head;
}

TreeTextHead read_tree_text_head(const std::string &path) {
    // Names met here go to a throwaway table, not to one the scans share.
    rec::NameTable scratch;
    return head_of(read_tree_text(path, std::string_view(), scratch, {}, true));
}

std::optional<double> tree_text_first_start(const std::string &path) {
    // The first interval of a tree text; reading stops there.
    struct First : rec::IntervalSink {
        std::optional<double> start;
        void interval(const rec::Interval &iv) override {
            if (!start) start = iv.start;
        }
    } first;
    rec::NameTable scratch;
    read_tree_text(path, std::string_view(), scratch, {&first});
    // Empty when no interval was read.
    return first.start;
}

}  // namespace varbo::hook
