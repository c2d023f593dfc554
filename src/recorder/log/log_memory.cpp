/*
 * Spills queued chunks, front first, until the request fits or the queue is empty, which still
 * counts as success.
 */
#include "log/log_memory.h"

#include "log/thread_log.h"

namespace varbo::rec {

bool LogMemory::reserve(size_t bytes) {
    while (used_ + bytes > limit_ && !spillable_.empty()) {
        if (spill_.failed()) return false;
        Candidate next = spillable_.front();
        spillable_.pop_front();
        size_t before = used_;
        if (!next.log->spill(next.chunk)) return false;
        // Only a spill that lowered used_ is counted.
        if (used_ < before) ++spilled_;
    }
    return !spill_.failed();
}

}  // namespace varbo::rec
