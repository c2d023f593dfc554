// Text output in large blocks, to a file descriptor or kept in memory.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "text/text_buffer.h"

namespace varbo::rec {

class OutText {
public:
    // Writes to `path` (created or truncated); an empty path keeps the text.
    explicit OutText(const std::string &path);
    OutText(const OutText &) = delete;
    OutText &operator=(const OutText &) = delete;
    ~OutText();

    // Room for `n` bytes, as TextBuffer::reserve; flushes full blocks.
    char *reserve(size_t n) {
        if (buf_->size() >= kBlock && fd_ >= 0) flush();
        return buf_->reserve(n);
    }
    void commit(char *end) noexcept { buf_->commit(end); }
    void append(std::string_view s) { buf_->append(s); }
    void push(char c) { buf_->push(c); }

    // Writes what is left and closes; false (with error()) if any write failed.
    bool close();
    const std::string &error() const noexcept { return error_; }
    std::string_view text() const noexcept { return buf_->view(); }  // the in-memory text

private:
    static constexpr size_t kBlock = 1 << 20;
    static constexpr size_t kInFlight = 4;  // blocks handed over and not yet written
    void flush();
    void write_blocks();  // the writer thread
    bool write_all(const TextBuffer &block);

    int fd_ = -1;
    bool to_file_ = false;
    std::string path_;
    std::string error_;
    std::unique_ptr<TextBuffer> buf_ = std::make_unique<TextBuffer>();
    // Full blocks go to a thread of their own, so that the kernel's copy of
    // one block overlaps the making of the next. Written blocks come back as
    // spares: their pages are already mapped.
    std::thread writer_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<TextBuffer>> pending_;
    std::vector<std::unique_ptr<TextBuffer>> spare_;
    bool closing_ = false;
    std::string write_error_;  // set by the writer thread, read under lock_
};

}  // namespace varbo::rec
