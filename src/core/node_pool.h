// Allocation of node records (object and ownership count together) from a
// free list of equal-sized blocks: building a tree allocates one record per
// event, and the general-purpose allocator costs a large share of an event.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace varbo {

namespace node_pool_detail {

// One free list per block size. Records are created and released only with
// the interpreter lock held, so the lists need no lock of their own.
template <std::size_t Size>
struct FreeList {
    struct Block {
        Block *next;
    };
    static inline Block *head = nullptr;

    static void *take() {
        if (!head) refill();
        Block *b = head;
        head = b->next;
        return b;
    }
    static void give(void *p) noexcept {
        auto *b = static_cast<Block *>(p);
        b->next = head;
        head = b;
    }

private:
    static constexpr std::size_t block = (Size + alignof(std::max_align_t) - 1) /
                                         alignof(std::max_align_t) * alignof(std::max_align_t);
    static constexpr std::size_t per_chunk = 512;
    static void refill() {
        // Chunks are kept for reuse for the life of the process.
        char *chunk = static_cast<char *>(::operator new(block * per_chunk));
        for (std::size_t i = per_chunk; i-- > 0;) give(chunk + i * block);
    }
};

}  // namespace node_pool_detail

template <typename T>
struct NodePoolAllocator {
    using value_type = T;
    NodePoolAllocator() noexcept = default;
    template <typename U>
    NodePoolAllocator(const NodePoolAllocator<U> &) noexcept {}

    T *allocate(std::size_t n) {
        if (n != 1) return static_cast<T *>(::operator new(n * sizeof(T)));
        return static_cast<T *>(node_pool_detail::FreeList<sizeof(T)>::take());
    }
    void deallocate(T *p, std::size_t n) noexcept {
        if (n != 1) return ::operator delete(p);
        node_pool_detail::FreeList<sizeof(T)>::give(p);
    }
    template <typename U>
    bool operator==(const NodePoolAllocator<U> &) const noexcept { return true; }
    template <typename U>
    bool operator!=(const NodePoolAllocator<U> &) const noexcept { return false; }
};

}  // namespace varbo
