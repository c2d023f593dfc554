// speedscope's JSON file format, written as it is made: per thread one
// "evented" profile (an open and a close event per interval, in nanoseconds
// from the recording's start), profiles given whole as JSON by the caller
// (the aggregate), and at the end the frames they share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calls/interval.h"
#include "stream/file_sink.h"
#include "stream/out_text.h"
#include "stream/timeline_sink.h"

namespace varbo::rec {

class SpeedscopeWriter : public TimelineSink {
public:
    // Writes to `sink`. `origin_ns`: the recording's start in nanoseconds
    // of its clock.
    SpeedscopeWriter(FileSink sink, const std::string &name, double origin_ns);
    // A profile made elsewhere, as one JSON object.
    void raw_profile(std::string_view json);
    // Ends the document with the frames (JSON objects, by frame index);
    // false (with `error` set) if any write failed.
    bool close(const std::vector<std::string> &frames_json, std::string &error);
    uint64_t events() const noexcept { return events_; }

    // One thread's evented profile. Intervals come in pre-order with their
    // depth; `finish` closes what is still open and ends the profile.
    class Source : public TimelineSource {
    public:
        Source(SpeedscopeWriter &w, const std::string &profile_name, double ns_per_unit);
        void interval(const Interval &iv) override;
        void finish() override;

    private:
        void event(char kind, uint32_t frame, int64_t at);
        struct Open {
            uint32_t depth;
            uint32_t frame;
            int64_t end;
        };
        SpeedscopeWriter &w_;
        double scale_;
        std::vector<Open> open_;
        int64_t first_ = -1;
        int64_t last_ = 0;  // events never go back in time
        bool any_ = false;
        bool finished_ = false;
    };
    // The evented profile of the thread at `place`, named by its profile name.
    std::unique_ptr<TimelineSource> source(const TimelinePlace &place) override {
        return std::make_unique<Source>(*this, place.profile_name, place.ns_per_unit);
    }

private:
    void begin_profile();

    OutText out_;
    double origin_ns_;
    uint64_t events_ = 0;
    bool profiles_ = false;
};

}  // namespace varbo::rec
