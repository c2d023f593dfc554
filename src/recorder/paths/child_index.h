// The paths' (parent, function) -> child look-up: open addressing in one
// flat array, so that a call whose path is known costs a multiply and, most
// often, one cache line (a node-based map costs a division and a pointer
// chase to a node of its own). Empty until the first path is added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varbo::rec {

class ChildIndex {
public:
    static constexpr uint32_t kMissing = UINT32_MAX;

    uint32_t find(uint64_t key) const noexcept {
        if (key == kEmpty) return all_ones_;
        if (slots_.empty()) return kMissing;
        for (size_t i = slot_of(key);; i = (i + 1) & mask_) {
            const Slot &s = slots_[i];
            if (s.key == key) return s.value;
            if (s.key == kEmpty) return kMissing;
        }
    }
    // The value under `key`, `value` put there when it was missing.
    uint32_t find_or_add(uint64_t key, uint32_t value) {
        if (key == kEmpty) {  // only a damaged file's ids make it
            if (all_ones_ == kMissing) {
                all_ones_ = value;
                ++used_;
            }
            return all_ones_;
        }
        if ((used_ + 1) * 2 > slots_.size()) grow();
        size_t i = slot_of(key);
        for (; slots_[i].key != kEmpty; i = (i + 1) & mask_)
            if (slots_[i].key == key) return slots_[i].value;
        slots_[i] = Slot{key, value};
        ++used_;
        return value;
    }
    size_t size() const noexcept { return used_; }
    size_t bytes() const noexcept { return slots_.capacity() * sizeof(Slot); }
    // Forgets every key and frees the array.
    void clear() {
        std::vector<Slot>().swap(slots_);
        used_ = 0;
        all_ones_ = kMissing;
        mask_ = 0;
        shift_ = 64;
    }

private:
    // The empty slot's key; a key of all ones is kept apart.
    static constexpr uint64_t kEmpty = UINT64_MAX;
    struct Slot {
        uint64_t key = kEmpty;
        uint32_t value = 0;
    };
    size_t slot_of(uint64_t key) const noexcept {
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    void grow() {
        std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2);
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(slots_.size()));
        for (const Slot &s : old) {
            if (s.key == kEmpty) continue;
            size_t i = slot_of(s.key);
            while (slots_[i].key != kEmpty) i = (i + 1) & mask_;
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;
    size_t used_ = 0;
    uint32_t all_ones_ = kMissing;  // the value of the key kEmpty
    size_t mask_ = 0;
    unsigned shift_ = 64;
};

}  // namespace varbo::rec
