// Text output in large blocks, to a file descriptor or kept in memory.
#pragma once

#include <string>
#include <string_view>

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
        if (buf_.size() >= kBlock && fd_ >= 0) flush();
        return buf_.reserve(n);
    }
    void commit(char *end) noexcept { buf_.commit(end); }
    void append(std::string_view s) { buf_.append(s); }
    void push(char c) { buf_.push(c); }

    // Writes what is left and closes; false (with error()) if any write failed.
    bool close();
    const std::string &error() const noexcept { return error_; }
    std::string_view text() const noexcept { return buf_.view(); }  // the in-memory text

private:
    static constexpr size_t kBlock = 1 << 20;
    void flush();

    int fd_ = -1;
    bool to_file_ = false;
    std::string path_;
    std::string error_;
    TextBuffer buf_;
};

}  // namespace varbo::rec
