/*
 * Gathers text in a buffer and passes full ones to a background thread. reserve() triggers
 * flush(), which queues the buffer; write_blocks() writes the queue in order and hands emptied
 * buffers back. lock_ guards the queue, the spares and closing_, while buf_ belongs to the calling
 * thread.
 */
#include "stream/out_text.h"

#include <utility>

namespace varbo::rec {

OutText::OutText(const std::string &path) : OutText(path.empty() ? FileSink() : FileSink::open(path)) {}

OutText::OutText(FileSink sink) : sink_(std::move(sink)), to_file_(sink_.has_destination()) {}

OutText::~OutText() {
    close();
}

void OutText::write_blocks() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [&] { return closing_ || !pending_.empty(); });
        // An empty queue here means closing_ is set, so everything queued is written before the
        // thread ends.
        if (pending_.empty()) return;
        // The block stays queued while it is written, so it still counts towards kInFlight.
        TextBuffer &block = *pending_.front();
        hold.unlock();
        // After a failure the rest is dropped: the sink keeps the first error.
        sink_.write(block.data(), block.size());
        block.clear();
        hold.lock();
        spare_.push_back(std::move(pending_.front()));
        pending_.pop_front();
        changed_.notify_all();
    }
}

void OutText::flush() {
    if (!writer_.joinable()) writer_ = std::thread([this] { write_blocks(); });
    std::unique_lock<std::mutex> hold(lock_);
    // With four blocks waiting, the caller blocks here, which bounds memory to five buffers.
    changed_.wait(hold, [&] { return pending_.size() < kInFlight; });
    pending_.push_back(std::move(buf_));
    if (spare_.empty()) {
        buf_ = std::make_unique<TextBuffer>();
    } else {
        buf_ = std::move(spare_.back());
        spare_.pop_back();
    }
    changed_.notify_all();
}

bool OutText::close() {
    if (!to_file_ || closed_) return error_.empty();
    closed_ = true;
    if (buf_->size()) flush();
    if (writer_.joinable()) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            closing_ = true;
        }
        changed_.notify_all();
        writer_.join();
    }
    sink_.close();
    error_ = sink_.error();
    return error_.empty();
}

}  // namespace varbo::rec
