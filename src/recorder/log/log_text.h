// One thread's log as the interval stream and as its tree text.
#pragma once

#include <string>
#include <string_view>

#include "calls/interval.h"
#include "stream/out_text.h"
#include "calls/record.h"
#include "log/thread_log.h"
#include "calls/time_scale.h"
#include "stream/tree_text_writer.h"

namespace varbo::rec {

// The extra displays that a record's flags stand for: none, unfinished
// (closed when recording stopped), inherited (opened before a fork), both.
struct FlagTexts {
    std::string text[4];
    std::string_view of(uint32_t name) const {
        return text[((name & kUnfinished) ? 1 : 0) | ((name & kInherited) ? 2 : 0)];
    }
};

// The interval a record stands for.
inline Interval interval_of(const Record &r, const TimeScale &scale, const FlagTexts &extras) {
    return Interval{r.name & kNameMask, r.depth, scale.value(r.start), scale.value(r.end),
                    extras.of(r.name), r.start, r.end};
}

// Writes the tree text of `log` to `out` and closes it; returns "" or what
// went wrong. Touches nothing of the interpreter's, so it may run on a
// thread of its own once recording has stopped.
std::string write_log_text(const ThreadLog &log, const NameTable &names, const TreeHeader &header,
                           const TimeScale &scale, const FlagTexts &extras, OutText &out);

}  // namespace varbo::rec
