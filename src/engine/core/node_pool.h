// Pooled allocation for node records and small child lists.
//
// Building a tree allocates one record (object and ownership count together)
// per event, and usually a child list of one or two entries for its parent;
// the general-purpose allocator costs a large share of an event. Small blocks
// come from per-size free lists instead.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace varbo {

namespace pool_detail {

// One free list per block size. Records and child lists are created and
// released only with the interpreter lock held, so the lists need no lock.
template <std::size_t Block>
struct FreeList {
    struct Link {
        Link *next;
    };
    static inline Link *head = nullptr;

    static void *take() {
        if (!head) refill();
        Link *b = head;
        head = b->next;
        return b;
    }
    static void give(void *p) noexcept {
        auto *b = static_cast<Link *>(p);
        b->next = head;
        head = b;
    }

private:
    static constexpr std::size_t per_chunk = 16384 / Block < 64 ? 64 : 16384 / Block;
    static void refill() {
        // Chunks are kept for reuse for the life of the process.
        char *chunk = static_cast<char *>(::operator new(Block * per_chunk));
        for (std::size_t i = per_chunk; i-- > 0;) give(chunk + i * Block);
    }
};

constexpr std::size_t align = alignof(std::max_align_t);
constexpr std::size_t round_up(std::size_t n) { return (n + align - 1) / align * align; }
constexpr std::size_t largest_pooled = 256;

inline void *take(std::size_t bytes) {
    switch (round_up(bytes) / align) {
        case 1: return FreeList<align * 1>::take();
        case 2: return FreeList<align * 2>::take();
        case 3: return FreeList<align * 3>::take();
        case 4: return FreeList<align * 4>::take();
        case 5: return FreeList<align * 5>::take();
        case 6: return FreeList<align * 6>::take();
        case 7: return FreeList<align * 7>::take();
        case 8: return FreeList<align * 8>::take();
        default: break;
    }
    if (bytes <= largest_pooled) return FreeList<largest_pooled>::take();
    return ::operator new(bytes);
}

inline void give(void *p, std::size_t bytes) noexcept {
    switch (round_up(bytes) / align) {
        case 1: return FreeList<align * 1>::give(p);
        case 2: return FreeList<align * 2>::give(p);
        case 3: return FreeList<align * 3>::give(p);
        case 4: return FreeList<align * 4>::give(p);
        case 5: return FreeList<align * 5>::give(p);
        case 6: return FreeList<align * 6>::give(p);
        case 7: return FreeList<align * 7>::give(p);
        case 8: return FreeList<align * 8>::give(p);
        default: break;
    }
    if (bytes <= largest_pooled) return FreeList<largest_pooled>::give(p);
    ::operator delete(p);
}

}  // namespace pool_detail

template <typename T>
struct PoolAllocator {
    using value_type = T;
    PoolAllocator() noexcept = default;
    template <typename U>
    PoolAllocator(const PoolAllocator<U> &) noexcept {}

    T *allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T *>(pool_detail::take(n * sizeof(T)));
    }
    void deallocate(T *p, std::size_t n) noexcept { pool_detail::give(p, n * sizeof(T)); }

    template <typename U>
    bool operator==(const PoolAllocator<U> &) const noexcept { return true; }
    template <typename U>
    bool operator!=(const PoolAllocator<U> &) const noexcept { return false; }
};

}  // namespace varbo
