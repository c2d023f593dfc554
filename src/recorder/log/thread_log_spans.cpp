// What a named span needs of a thread log beyond the hooks' calls and
// returns: the calls its own closing made are taken back.
#include "log/thread_log.h"

namespace varbo::rec {

size_t ThreadLog::take_back_above(size_t frame) {
    if (frame >= frames_.size()) return 0;
    size_t taken = frames_.size() - frame - 1;
    for (size_t i = frame; i < frames_.size(); ++i) taken += frames_[i].hidden;
    frames_[frame].hidden = 0;
    discard_from(frame + 1);
    return taken;
}

}  // namespace varbo::rec
