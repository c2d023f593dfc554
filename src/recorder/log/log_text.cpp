/*
 * Turns each record of a log into an interval and passes it to the tree text writer.
 */
#include "log/log_text.h"

namespace varbo::rec {

std::string write_log_text(const ThreadLog &log, const NameTable &names, const TreeHeader &header,
                           const TimeScale &scale, const FlagTexts &extras, OutText &out) {
    TreeTextWriter writer(out, names, header, TickText(scale.decimals()));
    bool read_ok = log.for_each([&](const Record &r) { writer.interval(interval_of(r, scale, extras)); });
    writer.finish();
    bool written = out.close();
    // Checked only after the close, so out is closed either way; a read error hides a write error.
    if (!read_ok) return "cannot read back the spill file";
    return written ? std::string() : out.error();
}

}  // namespace varbo::rec
