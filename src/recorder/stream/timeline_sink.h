// A timeline output (the Chrome trace, speedscope's file): a file that
// takes every interval of the threads read, in order, as the reads stream
// them. A read asks each sink it is given for a source of its own, feeds it
// and finishes it; the reads know no output by name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "calls/interval.h"

namespace varbo::rec {

// Where one thread's (or file's) intervals go in a timeline.
struct TimelinePlace {
    const NameTable &names;
    uint32_t pid;                     // its process and thread there
    uint32_t tid;
    const std::string &profile_name;  // its profile's name, where the output names it so
    double ns_per_unit;               // converts its values
};

// One thread's intervals in pre-order; `finish` ends them.
class TimelineSource : public IntervalSink {
public:
    virtual void finish() {}
};

class TimelineSink {
public:
    virtual ~TimelineSink() = default;
    virtual std::unique_ptr<TimelineSource> source(const TimelinePlace &place) = 0;
};

// The sources of one read, one from each sink it was given, made and
// finished together.
class TimelineSources {
public:
    TimelineSources(const std::vector<TimelineSink *> &sinks, const TimelinePlace &place) {
        for (TimelineSink *sink : sinks) sources_.push_back(sink->source(place));
    }
    bool empty() const noexcept { return sources_.empty(); }
    void add_to(std::vector<IntervalSink *> &sinks) const {
        for (const auto &source : sources_) sinks.push_back(source.get());
    }
    void finish() {
        for (const auto &source : sources_) source->finish();
    }

private:
    std::vector<std::unique_ptr<TimelineSource>> sources_;
};

}  // namespace varbo::rec
