/*
 * Collects text in a block and, for a file, passes full blocks through a queue to one writer
 * thread, started by the first flush. Written blocks come back as spares for reuse. One lock
 * guards the queue, the spares and the closing flag, and one condition variable signals changes in
 * both directions. Closing queues the last block, joins the thread and reports the first error.
 */
#include "stream/out_text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace varbo::rec {

OutText::OutText(const std::string &path) : to_file_(!path.empty()), path_(path) {
    if (!to_file_) return;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) error_ = "cannot write " + path + ": " + std::strerror(errno);
}

OutText::~OutText() {
    close();
}

bool OutText::write_all(const TextBuffer &block) {
    const char *p = block.data();
    size_t n = block.size();
    while (n > 0) {
        ssize_t w = ::write(fd_, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            std::lock_guard<std::mutex> hold(lock_);
            write_error_ = "cannot write " + path_ + ": " + std::strerror(w < 0 ? errno : ENOSPC);
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

void OutText::write_blocks() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [&] { return closing_ || !pending_.empty(); });
        // Closing alone does not end the loop: blocks still queued are taken first, and the thread
        // returns once none is left.
        if (pending_.empty()) return;
        // The reference holds while unlocked, because flush() only adds at the back and a deque's
        // push_back leaves references valid.
        TextBuffer &block = *pending_.front();
        hold.unlock();
        bool ok = write_error_.empty() && write_all(block);
        block.clear();
        hold.lock();
        spare_.push_back(std::move(pending_.front()));
        pending_.pop_front();
        // After a failure the queued blocks are discarded, which also makes room for a waiting
        // flush().
        if (!ok) pending_.clear();
        changed_.notify_all();
    }
}

void OutText::flush() {
    if (!writer_.joinable()) writer_ = std::thread([this] { write_blocks(); });
    std::unique_lock<std::mutex> hold(lock_);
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
    if (!to_file_ || fd_ < 0) return error_.empty();
    if (buf_->size()) flush();
    if (writer_.joinable()) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            closing_ = true;
        }
        changed_.notify_all();
        writer_.join();
    }
    // The writer has been joined or was never started, so no lock is needed here.
    if (error_.empty()) error_ = write_error_;
    if (::close(fd_) != 0 && error_.empty()) error_ = "cannot write " + path_ + ": " + std::strerror(errno);
    // Makes a repeated call, such as the destructor's, return early.
    fd_ = -1;
    return error_.empty();
}

}  // namespace varbo::rec
