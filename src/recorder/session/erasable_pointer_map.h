// An open-addressing map from pointers to pointers that also erases: one
// flat array, so looking up a key touches one or two cache lines where a
// node-based map chases a list. Linear probing; erasing shifts the entries
// after it back, so no tombstones pile up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varbo::hook {

template <class V>
class ErasablePointerMap {
public:
    V *find(const void *key) const noexcept {
        if (used_ == 0) return nullptr;
        for (size_t i = slot_of(key);; i = next(i)) {
            if (slots_[i].key == key) return slots_[i].value;
            if (!slots_[i].key) return nullptr;
        }
    }
    void insert(const void *key, V *value) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        place(key, value);
    }
    void erase(const void *key) noexcept {
        if (used_ == 0) return;
        size_t i = slot_of(key);
        while (slots_[i].key != key) {
            if (!slots_[i].key) return;
            i = next(i);
        }
        // Backward shift: each later entry of the run moves into the hole if
        // its home slot is not between the hole and it.
        for (size_t j = next(i);; j = next(j)) {
            if (!slots_[j].key) break;
            const size_t home = slot_of(slots_[j].key);
            if ((j > i && (home <= i || home > j)) || (j < i && home <= i && home > j)) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = Slot{};
        --used_;
    }
    size_t size() const noexcept { return used_; }
    bool empty() const noexcept { return used_ == 0; }
    void clear() noexcept {
        slots_.clear();
        used_ = 0;
    }

private:
    struct Slot {
        const void *key = nullptr;
        V *value = nullptr;
    };
    size_t slot_of(const void *key) const noexcept {
        uint64_t x = reinterpret_cast<uintptr_t>(key) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(x >> 20) & (slots_.size() - 1);
    }
    size_t next(size_t i) const noexcept { return (i + 1) & (slots_.size() - 1); }
    void place(const void *key, V *value) {
        size_t i = slot_of(key);
        while (slots_[i].key && slots_[i].key != key) i = next(i);
        if (!slots_[i].key) ++used_;
        slots_[i] = Slot{key, value};
    }
    void grow() {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        used_ = 0;
        for (const Slot &s : old)
            if (s.key) place(s.key, s.value);
    }

    std::vector<Slot> slots_;
    size_t used_ = 0;
};

}  // namespace varbo::hook
