// Recorder.export below the binding: one pass over a stopped recording's
// thread log, giving the reports' call paths and, when asked, writing its
// tree text (in the background, or kept to be returned) and its intervals
// to the timeline outputs given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "passes/background_writer.h"
#include "passes/call_pass.h"
#include "session/recorder_state.h"
#include "stream/timeline_sink.h"

namespace varbo::hook {

struct ExportOptions {
    std::string path;        // where the tree text goes; "" for none
    bool want_text = false;  // the tree text returned, when no path is given
    std::string tid;         // the tree text's header: the tree id
    std::string extra;       // and its extra dictionary's display
    // The extra displays of the calls' flags: unfinished, inherited, both.
    std::string unfinished;
    std::string inherited;
    std::string inherited_unfinished;
    size_t longest = rec::kLongestKept;
    uint32_t pid = 1;         // the thread's process and thread in the timelines
    uint32_t chrome_tid = 1;
    bool background = false;  // the text written by `writer` while the pass runs
    bool last = false;        // the thread's path counts freed once taken
    std::vector<rec::TimelineSink *> timelines;  // each gets the thread's intervals
};

struct ThreadExport : PassResult {
    int64_t count = 0;  // the calls discovered
    uint32_t depth = 0;
};

// The pass over thread `index` of `state`, stopped (std::runtime_error
// otherwise; std::out_of_range for a thread that is not there).
ThreadExport export_thread(RecorderState &state, BackgroundWriter &writer, size_t index, const ExportOptions &options);

}  // namespace varbo::hook
