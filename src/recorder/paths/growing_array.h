// An array of trivially copyable values grown in place: realloc moves a
// large block by remapping its pages rather than copying them, so the array
// never holds its old and new copies at once (a std::vector that doubles
// does, for a moment, which for a table of millions of entries is a peak
// of a few hundred MB).
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace varbo::rec {

template <class T>
class GrowingArray {
    static_assert(std::is_trivially_copyable_v<T>, "moved with realloc");

public:
    GrowingArray() = default;
    GrowingArray(const GrowingArray &other) { *this = other; }
    GrowingArray(GrowingArray &&other) noexcept { swap(other); }
    GrowingArray &operator=(const GrowingArray &other) {
        if (this != &other) {
            clear();
            reserve(other.size_);
            if (other.size_) std::memcpy(data_, other.data_, sizeof(T) * other.size_);
            size_ = other.size_;
        }
        return *this;
    }
    GrowingArray &operator=(GrowingArray &&other) noexcept {
        swap(other);
        return *this;
    }
    ~GrowingArray() { std::free(data_); }

    size_t size() const noexcept { return size_; }
    size_t capacity() const noexcept { return cap_; }
    T &operator[](size_t i) noexcept { return data_[i]; }
    const T &operator[](size_t i) const noexcept { return data_[i]; }
    void push_back(const T &value) {
        if (size_ == cap_) reserve(cap_ ? cap_ * 2 : 64);
        data_[size_++] = value;
    }
    // Empties the array and gives its memory back.
    void clear() noexcept {
        std::free(data_);
        data_ = nullptr;
        size_ = cap_ = 0;
    }

private:
    void reserve(size_t cap) {
        if (cap <= cap_) return;
        void *grown = std::realloc(data_, sizeof(T) * cap);
        if (!grown) throw std::bad_alloc();
        data_ = static_cast<T *>(grown);
        cap_ = cap;
    }
    void swap(GrowingArray &other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(cap_, other.cap_);
    }

    T *data_ = nullptr;
    size_t size_ = 0;
    size_t cap_ = 0;
};

}  // namespace varbo::rec
