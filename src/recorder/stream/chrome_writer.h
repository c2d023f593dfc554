// Chrome Trace Event JSON, written one interval at a time: complete events
// with times in microseconds from the earliest event of the whole trace,
// process and thread names as metadata, the clock and unit recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calls/interval.h"
#include "stream/file_sink.h"
#include "stream/out_text.h"
#include "stream/timeline_sink.h"

namespace varbo::rec {

class ChromeWriter : public TimelineSink {
public:
    // The "args" JSON object of an interval's extra dictionary display, or
    // "" to leave them out.
    using ArgsOf = std::function<std::string(std::string_view)>;

    // Writes to `sink`. `origin_ns`: the earliest start of the trace in
    // nanoseconds of its clock.
    ChromeWriter(FileSink sink, double origin_ns, const std::string &clock,
                 const std::string &unit, ArgsOf args_of = nullptr);
    void process(uint32_t pid, const std::string &name, int sort_index);
    void thread(uint32_t pid, uint32_t tid, const std::string &name, int sort_index);
    // Ends the document; false (with `error` set) if any write failed.
    bool close(std::string &error);
    uint64_t events() const noexcept { return events_; }

    // One source (a thread) of intervals; `ns_per_unit` converts its values.
    class Source : public TimelineSource {
    public:
        Source(ChromeWriter &w, const NameTable &names, uint32_t pid, uint32_t tid, double ns_per_unit)
            : w_(w), names_(names), pid_(pid), tid_(tid), scale_(ns_per_unit) {}
        void interval(const Interval &iv) override;

    private:
        ChromeWriter &w_;
        const NameTable &names_;
        std::vector<std::string> quoted_;  // names as JSON strings, by id, made on first use
        uint32_t pid_, tid_;
        double scale_;
    };
    // A source for the thread at `place`.
    std::unique_ptr<TimelineSource> source(const TimelinePlace &place) override {
        return std::make_unique<Source>(*this, place.names, place.pid, place.tid, place.ns_per_unit);
    }

private:
    void metadata(const char *what, uint32_t pid, uint32_t tid, const std::string &key,
                  const std::string &value_json);

    OutText out_;
    double origin_ns_;
    ArgsOf args_of_;
    uint64_t events_ = 0;
};

// `s` as a JSON string literal.
std::string json_quote(std::string_view s);

}  // namespace varbo::rec
