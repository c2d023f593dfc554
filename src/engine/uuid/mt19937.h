// MT19937, the 32-bit Mersenne Twister with its standard parameters, giving
// exactly the outputs of std::mt19937 from the same state. The state is
// twisted a whole block at a time and tempered into an output block, which
// compilers vectorize; std::mt19937 twists and tempers one word per call and
// is several times slower at filling the identifier pool.
#pragma once

#include <cstdint>

namespace varbo {

class Mt19937 {
public:
    static constexpr int state_words = 624;

    // Takes the 624 words as the whole state (as std::mt19937::seed does with
    // a seed sequence), so every state is reachable.
    explicit Mt19937(const uint32_t (&words)[state_words]) {
        bool all_zero = (words[0] & upper_mask) == 0;
        for (int i = 0; i < state_words; ++i) {
            state_[i] = words[i];
            if (i > 0 && words[i] != 0) all_zero = false;
        }
        if (all_zero) state_[0] = upper_mask;  // the one state that never leaves zero
    }

    uint32_t operator()() {
        if (next_ == state_words) generate_block();
        return block_[next_++];
    }

private:
    static constexpr int shift_words = 397;
    static constexpr uint32_t matrix = 0x9908B0DFu;
    static constexpr uint32_t upper_mask = 0x80000000u;
    static constexpr uint32_t lower_mask = 0x7FFFFFFFu;

    static uint32_t mix(uint32_t upper, uint32_t lower, uint32_t far) {
        const uint32_t y = (upper & upper_mask) | (lower & lower_mask);
        return far ^ (y >> 1) ^ ((0u - (y & 1u)) & matrix);
    }

    void generate_block() {
        constexpr int n = state_words, m = shift_words;
        for (int i = 0; i < n - m; ++i) state_[i] = mix(state_[i], state_[i + 1], state_[i + m]);
        for (int i = n - m; i < n - 1; ++i)
            state_[i] = mix(state_[i], state_[i + 1], state_[i + m - n]);
        state_[n - 1] = mix(state_[n - 1], state_[0], state_[m - 1]);
        for (int i = 0; i < n; ++i) {
            uint32_t y = state_[i];
            y ^= y >> 11;
            y ^= (y << 7) & 0x9D2C5680u;
            y ^= (y << 15) & 0xEFC60000u;
            y ^= y >> 18;
            block_[i] = y;
        }
        next_ = 0;
    }

    uint32_t state_[state_words];
    uint32_t block_[state_words];
    int next_ = state_words;
};

}  // namespace varbo
