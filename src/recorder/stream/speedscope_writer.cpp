/*
 * Streams a speedscope JSON document piece by piece into one shared output buffer, so the order of
 * calls is the order of the text. The writer's constructor opens the document and its profile
 * list, each Source or raw profile adds one entry, and close ends the list and appends the frames.
 * A Source writes its profile's opening when constructed and its ending in finish, so it must be
 * finished before another profile begins or the writer is closed.
 */
#include "stream/speedscope_writer.h"

#include <cmath>
#include <utility>

#include "stream/chrome_writer.h"
#include "text/number_text.h"

namespace varbo::rec {

SpeedscopeWriter::SpeedscopeWriter(FileSink sink, const std::string &name, double origin_ns)
    : out_(std::move(sink)), origin_ns_(origin_ns) {
    out_.append("{\"$schema\":\"https://www.speedscope.app/file-format-schema.json\",\"version\":\"0.0.1\","
                "\"exporter\":\"varbo\",\"name\":");
    out_.append(json_quote(name));
    out_.append(",\"activeProfileIndex\":0,\"profiles\":[");
}

void SpeedscopeWriter::begin_profile() {
    if (profiles_) out_.append(",\n");
    profiles_ = true;
}

void SpeedscopeWriter::raw_profile(std::string_view json) {
    begin_profile();
    out_.append(json);
}

bool SpeedscopeWriter::close(const std::vector<std::string> &frames_json, std::string &error) {
    out_.append("\n],\"shared\":{\"frames\":[");
    // A frame's position here is the number events refer to, so the order must match the name ids
    // of the intervals.
    for (size_t i = 0; i < frames_json.size(); ++i) {
        if (i) out_.push(',');
        out_.append(frames_json[i]);
    }
    out_.append("]}}\n");
    bool ok = out_.close();
    if (!ok) error = out_.error();
    return ok;
}

SpeedscopeWriter::Source::Source(SpeedscopeWriter &w, const std::string &profile_name, double ns_per_unit)
    : w_(w), scale_(ns_per_unit) {
    w_.begin_profile();
    w_.out_.append("{\"type\":\"evented\",\"name\":");
    w_.out_.append(json_quote(profile_name));
    w_.out_.append(",\"unit\":\"nanoseconds\",\"events\":[");
}

void SpeedscopeWriter::Source::event(char kind, uint32_t frame, int64_t at) {
    // Raises a time that would go backwards: after a close at 100, an open at 98 is written at
    // 100. As last_ starts at 0, times before the origin become 0, which keeps -1 free to mean "no
    // event yet" in first_.
    if (at < last_) at = last_;
    last_ = at;
    if (first_ < 0) first_ = at;
    OutText &out = w_.out_;
    // Room for two numbers and 28 characters of fixed text and punctuation.
    char *p = out.reserve(2 * max_number_chars + 40);
    if (any_) *p++ = ',';
    any_ = true;
    static constexpr char head[] = "{\"type\":\"";
    for (char c : std::string_view(head, sizeof head - 1)) *p++ = c;
    *p++ = kind;
    static constexpr char mid[] = "\",\"frame\":";
    for (char c : std::string_view(mid, sizeof mid - 1)) *p++ = c;
    p = write_int(p, frame);
    static constexpr char at_key[] = ",\"at\":";
    for (char c : std::string_view(at_key, sizeof at_key - 1)) *p++ = c;
    p = write_int(p, at);
    *p++ = '}';
    out.commit(p);
    ++w_.events_;
}

void SpeedscopeWriter::Source::interval(const Interval &iv) {
    if (!(std::isfinite(iv.start) && std::isfinite(iv.end)) || iv.end < iv.start) return;
    double start = std::nearbyint(iv.start * scale_ - w_.origin_ns_);
    double end = std::nearbyint(iv.end * scale_ - w_.origin_ns_);
    // Keeps the casts to int64_t below in range, and also drops values that scaling made infinite
    // or NaN.
    if (!(std::fabs(start) < 9e18 && std::fabs(end) < 9e18)) return;
    // What is open at this depth or deeper has ended: close it, innermost first.
    while (!open_.empty() && open_.back().depth >= iv.depth) {
        // With depths 1 (end 100) and 2 (end 90) open, a new depth 1 closes 90, then 100.
        event('C', open_.back().frame, open_.back().end);
        open_.pop_back();
    }
    event('O', iv.name, static_cast<int64_t>(start));
    open_.push_back(Open{iv.depth, iv.name, static_cast<int64_t>(end)});
}

void SpeedscopeWriter::Source::finish() {
    // A second call would write the ending twice and break the JSON.
    if (finished_) return;
    finished_ = true;
    while (!open_.empty()) {
        event('C', open_.back().frame, open_.back().end);
        open_.pop_back();
    }
    OutText &out = w_.out_;
    char *p = out.reserve(2 * max_number_chars + 40);
    static constexpr char tail[] = "],\"startValue\":";
    for (char c : std::string_view(tail, sizeof tail - 1)) *p++ = c;
    // A profile without events runs from 0 to 0.
    p = write_int(p, first_ < 0 ? 0 : first_);
    static constexpr char end_key[] = ",\"endValue\":";
    for (char c : std::string_view(end_key, sizeof end_key - 1)) *p++ = c;
    p = write_int(p, last_);
    *p++ = '}';
    out.commit(p);
}

}  // namespace varbo::rec
