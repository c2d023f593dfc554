// One thread's log as the interval stream and as its tree text.
#pragma once

#include <string>
#include <string_view>

#include "recorder/interval.h"
#include "recorder/out_text.h"
#include "recorder/record.h"
#include "recorder/thread_log.h"
#include "recorder/time_scale.h"
#include "recorder/tree_text_writer.h"

namespace varbo::rec {

// The interval a record stands for; `unfinished` is the extra display of
// calls closed when recording stopped.
inline Interval interval_of(const Record &r, const TimeScale &scale, std::string_view unfinished) {
    return Interval{r.name & kNameMask, r.depth, scale.value(r.start), scale.value(r.end),
                    (r.name & kUnfinished) ? unfinished : std::string_view(), r.start, r.end};
}

// Writes the tree text of `log` to `out` and closes it; returns "" or what
// went wrong. Touches nothing of the interpreter's, so it may run on a
// thread of its own once recording has stopped.
std::string write_log_text(const ThreadLog &log, const NameTable &names, const TreeHeader &header,
                           const TimeScale &scale, std::string_view unfinished, OutText &out);

}  // namespace varbo::rec
