// A growable byte buffer for building texts: writers reserve room once per
// item and then store bytes through a plain pointer.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace varbo {

class TextBuffer {
public:
    TextBuffer() = default;
    TextBuffer(const TextBuffer &) = delete;
    TextBuffer &operator=(const TextBuffer &) = delete;
    ~TextBuffer() { std::free(data_); }

    // Room for at least `n` more bytes; returns where they go.
    char *reserve(size_t n) {
        if (cap_ - size_ < n) grow(n);
        return data_ + size_;
    }
    // Marks the bytes written up to `end` (inside the reserved room) as used.
    void commit(char *end) noexcept { size_ = static_cast<size_t>(end - data_); }

    void append(const char *p, size_t n) {
        if (n == 0) return;  // an empty view may hold no pointer, which memcpy must not get
        std::memcpy(reserve(n), p, n);
        size_ += n;
    }
    void append(std::string_view s) { append(s.data(), s.size()); }
    void push(char c) {
        *reserve(1) = c;
        ++size_;
    }
    void truncate(size_t n) noexcept { size_ = n; }
    void clear() noexcept { size_ = 0; }

    const char *data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    std::string_view view() const noexcept { return std::string_view(data_, size_); }

private:
    void grow(size_t n) {
        size_t cap = cap_ ? cap_ * 2 : 256;
        while (cap - size_ < n) cap *= 2;
        // realloc can move large blocks by remapping pages instead of copying.
        char *p = static_cast<char *>(std::realloc(data_, cap));
        if (!p) throw std::bad_alloc();
        data_ = p;
        cap_ = cap;
    }

    char *data_ = nullptr;
    size_t size_ = 0;
    size_t cap_ = 0;
};

}  // namespace varbo
