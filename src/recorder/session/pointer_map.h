// An open-addressing map from one or two object addresses to a name id: the
// hook's look-up of a code object (or a built-in and its owner) per event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varbo::hook {

class PointerMap {
public:
    static constexpr uint32_t kMissing = UINT32_MAX;

    // Ends because insert keeps at least half the slots empty; a null `a` marks an empty slot, so
    // it cannot be a stored key.
    uint32_t find(const void *a, const void *b = nullptr) const noexcept {
        size_t mask = slots_.size() - 1;
        for (size_t i = hash(a, b) & mask;; i = (i + 1) & mask) {
            const Slot &s = slots_[i];
            if (s.a == a && s.b == b) return s.id;
            if (!s.a) return kMissing;
        }
    }
    // Does not look for the key first: a repeated one takes a second slot.
    void insert(const void *a, const void *b, uint32_t id) {
        // With 1024 slots the 512th entry still fits; the 513th (1026 > 1024) doubles the table
        // first.
        if ((used_ + 1) * 2 > slots_.size()) grow();
        place(a, b, id);
        ++used_;
    }

private:
    struct Slot {
        const void *a = nullptr;
        const void *b = nullptr;
        uint32_t id = kMissing;
    };
    static size_t hash(const void *a, const void *b) noexcept {
        uint64_t x = reinterpret_cast<uintptr_t>(a) ^ (reinterpret_cast<uintptr_t>(b) * 0x9E3779B97F4A7C15ull);
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
        return static_cast<size_t>(x ^ (x >> 32));
    }
    void place(const void *a, const void *b, uint32_t id) {
        size_t mask = slots_.size() - 1;
        size_t i = hash(a, b) & mask;
        while (slots_[i].a) i = (i + 1) & mask;
        slots_[i] = Slot{a, b, id};
    }
    void grow() {
        // The swap leaves the entries in `old`; place puts them back under the wider mask without
        // touching used_, as their number is unchanged.
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot &s : old)
            if (s.a) place(s.a, s.b, s.id);
    }

    // A power of two, which doubling preserves, so size - 1 works as the probe mask.
    std::vector<Slot> slots_ = std::vector<Slot>(1024);
    size_t used_ = 0;
};

}  // namespace varbo::hook
