// An array of plain values that grows at its end, as std::vector does, but
// through realloc: a large block (C's allocator maps those by pages) grows
// by remapping its pages, not by copying them into a new block while the
// old one is still held. A vector of a few hundred MB held twice over for
// the copy is what a run of millions of call paths peaked at.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace varbo::rec {

template <class T>
class GrowingArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "moved by realloc: plain values only");

public:
    GrowingArray() = default;
    GrowingArray(const GrowingArray &) = delete;
    GrowingArray &operator=(const GrowingArray &) = delete;
    GrowingArray(GrowingArray &&other) noexcept { swap(other); }
    GrowingArray &operator=(GrowingArray &&other) noexcept {
        GrowingArray(std::move(other)).swap(*this);
        return *this;
    }
    ~GrowingArray() { std::free(data_); }

    void swap(GrowingArray &other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(cap_, other.cap_);
    }

    T &operator[](size_t i) noexcept { return data_[i]; }
    const T &operator[](size_t i) const noexcept { return data_[i]; }
    size_t size() const noexcept { return size_; }
    size_t capacity() const noexcept { return cap_; }
    bool empty() const noexcept { return size_ == 0; }

    void push_back(const T &value) {
        if (size_ == cap_) reserve(cap_ ? cap_ * 2 : 4);
        data_[size_++] = value;
    }
    // Room for `n` in all (never less than held).
    void reserve(size_t n) {
        if (n <= cap_) return;
        void *grown = std::realloc(data_, n * sizeof(T));
        if (!grown) throw std::bad_alloc();
        data_ = static_cast<T *>(grown);
        cap_ = n;
    }
    // Grows or shrinks to `n` values, new ones `fill`.
    void resize(size_t n, const T &fill) {
        if (n > cap_) reserve(n > cap_ * 2 ? n : cap_ * 2);
        for (size_t i = size_; i < n; ++i) data_[i] = fill;
        size_ = n;
    }
    void clear() noexcept {
        std::free(data_);
        data_ = nullptr;
        size_ = cap_ = 0;
    }

private:
    T *data_ = nullptr;
    size_t size_ = 0;
    size_t cap_ = 0;
};

}  // namespace varbo::rec
