/*
 * Streams a trace as one JSON document. The constructor writes the opening and starts the event
 * array, metadata() and Source::interval() each append one event, and close() ends the array and
 * closes the output. All sources share the writer's output and its event count; the count decides
 * whether a comma goes before the next event, so events must be written whole, one after another.
 */
#include "stream/chrome_writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "text/number_text.h"

namespace varbo::rec {

namespace {

// Microseconds with at most three decimals, from whole nanoseconds.
char *write_micros(char *p, int64_t ns) {
    // The sign goes out first because integer division drops it for small values: -500 / 1000 is
    // 0, yet -500 ns must read "-0.5". The caller keeps values within 9e18, so the negation cannot
    // overflow.
    if (ns < 0) {
        *p++ = '-';
        ns = -ns;
    }
    p = write_int(p, ns / 1000);
    int frac = static_cast<int>(ns % 1000);
    if (frac) {
        *p++ = '.';
        char digits[3] = {static_cast<char>('0' + frac / 100), static_cast<char>('0' + frac / 10 % 10),
                          static_cast<char>('0' + frac % 10)};
        // Trailing zeros are cut: 1500 ns has the digits 5, 0, 0 and gives "1.5", while 1050 ns
        // has 0, 5, 0 and gives "1.05".
        int n = digits[2] != '0' ? 3 : digits[1] != '0' ? 2 : 1;
        std::memcpy(p, digits, static_cast<size_t>(n));
        p += n;
    }
    return p;
}

constexpr std::string_view kUnfinished = "{'unfinished': True}";

}  // namespace

std::string json_quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    // Read as unsigned, so that bytes from 0x80 up do not look like control characters; UTF-8
    // sequences pass through unchanged.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

ChromeWriter::ChromeWriter(FileSink sink, double origin_ns, const std::string &clock,
                           const std::string &unit, ArgsOf args_of)
    : out_(std::move(sink)), origin_ns_(origin_ns), args_of_(std::move(args_of)) {
    out_.append("{\"displayTimeUnit\":\"ms\",\"otherData\":{\"producer\":\"varbo\",\"clock\":");
    out_.append(json_quote(clock));
    out_.append(",\"recorded_unit\":");
    out_.append(json_quote(unit));
    out_.append(",\"ts_unit\":\"us\",\"ts_origin_ns\":");
    char num[max_number_chars];
    out_.append(std::string_view(num, static_cast<size_t>(write_double(num, origin_ns) - num)));
    out_.append("},\"traceEvents\":[\n");
}

void ChromeWriter::metadata(const char *what, uint32_t pid, uint32_t tid, const std::string &key,
                            const std::string &value_json) {
    char head[160];
    std::snprintf(head, sizeof head, "%s{\"name\":\"%s\",\"ph\":\"M\",\"pid\":%u,\"tid\":%u,\"args\":{\"%s\":",
                  events_ ? ",\n" : "", what, pid, tid, key.c_str());
    out_.append(head);
    out_.append(value_json);
    out_.append("}}");
    ++events_;
}

void ChromeWriter::process(uint32_t pid, const std::string &name, int sort_index) {
    metadata("process_name", pid, 0, "name", json_quote(name));
    metadata("process_sort_index", pid, 0, "sort_index", std::to_string(sort_index));
}

void ChromeWriter::thread(uint32_t pid, uint32_t tid, const std::string &name, int sort_index) {
    metadata("thread_name", pid, tid, "name", json_quote(name));
    metadata("thread_sort_index", pid, tid, "sort_index", std::to_string(sort_index));
}

void ChromeWriter::Source::interval(const Interval &iv) {
    // Infinite, NaN and reversed intervals are dropped before anything is written, so they leave
    // no stray comma and are not counted.
    if (!(std::isfinite(iv.start) && std::isfinite(iv.end)) || iv.end < iv.start) return;
    double ts = std::nearbyint(iv.start * scale_ - w_.origin_ns_);
    double dur = std::nearbyint((iv.end - iv.start) * scale_);
    // Converting a double outside the range of int64_t is undefined, and 9e18 lies just below that
    // limit (about 9.22e18).
    if (!(std::fabs(ts) < 9e18 && dur < 9e18)) return;
    // Sized to the whole table as it is now, since it may have grown since the last interval. A
    // quoted name holds at least its two quotes, so an empty entry means "not made yet".
    if (iv.name >= quoted_.size()) quoted_.resize(names_.size());
    std::string &name = quoted_[iv.name];
    if (name.empty()) name = json_quote(names_[iv.name]);
    OutText &out = w_.out_;
    // From here to commit(), p points into the buffer, so nothing else may be added to `out` in
    // between.
    char *p = out.reserve(name.size() + 3 * max_number_chars + 64);
    if (w_.events_) {
        *p++ = ',';
        *p++ = '\n';
    }
    std::memcpy(p, "{\"name\":", 8);
    p += 8;
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    std::memcpy(p, ",\"ph\":\"X\",\"ts\":", 15);
    p = write_micros(p + 15, static_cast<int64_t>(ts));
    std::memcpy(p, ",\"dur\":", 7);
    p = write_micros(p + 7, static_cast<int64_t>(dur));
    std::memcpy(p, ",\"pid\":", 7);
    p = write_uint(p + 7, pid_);
    std::memcpy(p, ",\"tid\":", 7);
    p = write_uint(p + 7, tid_);
    out.commit(p);
    if (iv.extra.empty()) {
        out.push('}');
    } else if (iv.extra == kUnfinished) {
        out.append(",\"args\":{\"unfinished\":true}}");
    } else if (w_.args_of_) {
        std::string args = w_.args_of_(iv.extra);
        if (args.empty()) {
            out.push('}');
        } else {
            out.append(",\"args\":");
            out.append(args);
            out.push('}');
        }
    } else {
        // With no converter given, the extra text is kept as it stands, as one JSON string.
        out.append(",\"args\":{\"extra\":");
        out.append(json_quote(iv.extra));
        out.append("}}");
    }
    ++w_.events_;
}

bool ChromeWriter::close(std::string &error) {
    out_.append("\n]}\n");
    bool ok = out_.close();
    if (!ok) error = out_.error();
    return ok;
}

}  // namespace varbo::rec
