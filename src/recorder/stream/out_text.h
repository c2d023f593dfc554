// Text output in large blocks, to a FileSink or kept in memory.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "stream/file_sink.h"
#include "text/text_buffer.h"

namespace varbo::rec {

class OutText {
public:
    // Writes to `path` (created or truncated); an empty path keeps the text.
    explicit OutText(const std::string &path);
    // Writes to `sink`; one without a destination keeps the text.
    explicit OutText(FileSink sink);
    OutText(const OutText &) = delete;
    OutText &operator=(const OutText &) = delete;
    ~OutText();

    // Room for `n` bytes, as TextBuffer::reserve; flushes full blocks.
    char *reserve(size_t n) {
        if (buf_->size() >= kBlock && to_file_) flush();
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

    FileSink sink_;  // written by the writer thread alone once it runs
    bool to_file_ = false;
    bool closed_ = false;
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
};

}  // namespace varbo::rec
