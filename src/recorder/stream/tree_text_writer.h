// Writes a tree text (the format of serialize_tree_, its lines written by
// text/tree_text.h as the engine writes them) from the interval
// stream of one thread: the header, a virtual root, and every interval.
#pragma once

#include <cstdint>
#include <string>

#include "calls/interval.h"
#include "stream/out_text.h"
#include "stream/tick_text.h"

namespace varbo::rec {

struct TreeHeader {
    std::string tid;
    int mode = 0;
    int64_t count = 0;
    uint32_t depth = 1;
    bool monotonic = true;
    double zin_threshold = 1e-7;
    std::string extra;  // the display of the tree's extra dictionary; empty for none
};

class TreeTextWriter : public IntervalSink {
public:
    // `ticks` writes values that come with their clock ticks.
    TreeTextWriter(OutText &out, const NameTable &names, const TreeHeader &header,
                   TickText ticks = TickText());
    void interval(const Interval &iv) override;
    // Closes the open elements and the root.
    void finish();

private:
    void extra_field(std::string_view display);

    OutText &out_;
    const NameTable &names_;
    TickText ticks_;
    uint32_t open_ = 0;  // depth of the last interval written
};

}  // namespace varbo::rec
