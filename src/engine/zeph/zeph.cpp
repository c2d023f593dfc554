#include "zeph/zeph.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "zeph/base64.h"

namespace varbo {

namespace {

// The substitution table, in ascending key order (bytes compared unsigned).
// Each key matches only its own spelling (no regex syntax, no "$"), and each
// value is one character whose UTF-8 form takes four bytes, so values never
// occur in Base64 text and recovery restores exactly what was replaced:
//   "0"  -> U+1F300 CYCLONE
//   "==" -> U+1F319 CRESCENT MOON
//   "Q"  -> U+1F525 FIRE
//   "g"  -> U+1F680 ROCKET
struct Entry {
    std::string_view key;
    std::string_view value;
};

constexpr std::array<Entry, 4> table = {{
    {"0", "\xF0\x9F\x8C\x80"},
    {"==", "\xF0\x9F\x8C\x99"},
    {"Q", "\xF0\x9F\x94\xA5"},
    {"g", "\xF0\x9F\x9A\x80"},
}};

// No key shares a byte with another key, so applying the entries one after
// the other over the whole text (as a chain of replace-all passes would) gives
// the same result as one left-to-right pass that tries every key at each
// position. Values cannot match across a replacement either: they start with
// 0xF0 and keys are ASCII.
constexpr bool keys_are_disjoint() {
    for (size_t a = 0; a < table.size(); ++a)
        for (size_t b = a + 1; b < table.size(); ++b)
            for (char x : table[a].key)
                for (char y : table[b].key)
                    if (x == y) return false;
    return true;
}
static_assert(keys_are_disjoint());

constexpr size_t find_pair_entry() {
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].key.size() == 2) return i;
    return table.size();
}
constexpr size_t pair_entry = find_pair_entry();
static_assert(pair_entry < table.size() && table[pair_entry].key[0] == table[pair_entry].key[1],
              "the one two-byte key is a doubled byte");

// Letters swapped: encoding with this alphabet folds the case swap in.
constexpr std::string_view swapped_alphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";

char swap_case(char c) {
    const char lower = static_cast<char>(c | 0x20);
    return lower >= 'a' && lower <= 'z' ? static_cast<char>(c ^ 0x20) : c;
}

// For each byte: 1 + index of the one-byte key it spells, or 0.
constexpr std::array<uint8_t, 256> make_single_key_table() {
    std::array<uint8_t, 256> t{};
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].key.size() == 1)
            t[static_cast<unsigned char>(table[i].key[0])] = static_cast<uint8_t>(i + 1);
    return t;
}
constexpr std::array<uint8_t, 256> single_key = make_single_key_table();
constexpr char pair_byte = table[pair_entry].key[0];

// Calls on_entry(index of the entry) for every key met along `text`, and
// on_byte(byte) for every other byte.
template <class OnEntry, class OnByte>
void scan_keys(std::string_view text, OnEntry on_entry, OnByte on_byte) {
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == pair_byte && i + 1 < n && text[i + 1] == pair_byte) {
            on_entry(pair_entry);
            ++i;
        } else if (const uint8_t k = single_key[static_cast<unsigned char>(c)]) {
            on_entry(static_cast<size_t>(k - 1));
        } else {
            on_byte(c);
        }
    }
}

// Index of the entry whose value starts at `p` (with `left` bytes left), or -1.
int value_at(const char *p, size_t left) {
    if (left < 4 || static_cast<unsigned char>(*p) != 0xF0) return -1;
    for (size_t i = 0; i < table.size(); ++i)
        if (std::memcmp(p, table[i].value.data(), 4) == 0) return static_cast<int>(i);
    return -1;
}

}  // namespace

std::string zeph_transform(std::string_view input) {
    // Base64 with the case swap folded into the alphabet, rotated left by a third.
    const size_t length = base64_encoded_size(input.size());
    std::string rotated(length, '\0');
    base64_encode_into(input, rotated.data(), swapped_alphabet);
    std::rotate(rotated.begin(), rotated.begin() + static_cast<std::ptrdiff_t>(length / 3),
                rotated.end());

    size_t size = 0;
    scan_keys(rotated, [&](size_t e) { size += table[e].value.size(); }, [&](char) { ++size; });
    std::string out(size, '\0');
    char *w = out.data();
    scan_keys(
        rotated,
        [&](size_t e) {
            std::memcpy(w, table[e].value.data(), table[e].value.size());
            w += table[e].value.size();
        },
        [&](char c) { *w++ = c; });
    return out;
}

std::string zeph_recover(std::string_view input) {
    // Values back to keys, case swapped back.
    std::string text;
    text.reserve(input.size());
    for (size_t i = 0; i < input.size();) {
        const int e = value_at(input.data() + i, input.size() - i);
        if (e < 0) {
            text += swap_case(input[i]);
            ++i;
            continue;
        }
        for (char c : table[static_cast<size_t>(e)].key) text += swap_case(c);
        i += 4;
    }
    // Rotated right by a third of its length, then decoded; a length that is
    // not a multiple of four decodes to nothing.
    const size_t n = text.size();
    std::rotate(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n - n / 3), text.end());
    std::string out;
    base64_decode(text, out);
    return out;
}

}  // namespace varbo
