#include "uuid/uuid.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include "uuid/mt19937.h"

#if __has_include(<sys/random.h>)
#include <sys/random.h>
#define VARBO_HAVE_GETRANDOM 1
#endif

namespace varbo {

namespace {

constexpr int32_t pool_entries = 102400;
constexpr size_t id_length = 16;
constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr uint32_t radix = sizeof alphabet - 1;  // 62
static_assert(radix == 62);

// Five characters are drawn from each accepted 32-bit output.
constexpr int chars_per_draw = 5;
constexpr uint64_t radix_pow = 62ull * 62 * 62 * 62 * 62;  // 62^5 < 2^32
// Outputs whose final remainder falls below 2^32 mod 62^5 would favour some
// five-character groups; they are rejected (about 14.7% of outputs).
constexpr uint32_t reject_below = static_cast<uint32_t>((uint64_t{1} << 32) % radix_pow);

constexpr size_t pool_bytes = static_cast<size_t>(pool_entries) * id_length;
static_assert(pool_bytes % chars_per_draw == 0);

// Month then day of the local date at module load, without padding ("37" on
// 7 March). Fixed for the life of the process.
struct Prefix {
    char text[8] = {};
    size_t size = 0;
};

Prefix make_prefix() {
    Prefix p;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int n = std::snprintf(p.text, sizeof p.text, "%d%d", local.tm_mon + 1, local.tm_mday);
    p.size = n > 0 ? static_cast<size_t>(n) : 0;
    return p;
}

const Prefix prefix = make_prefix();

// The pool, one contiguous block of 16-character entries, rewritten in place
// by every refill. Entries are never handed out before the first refill, so
// the block stays untouched (and costs no memory) until uuid() is first called.
char pool[pool_bytes];
int32_t position = 0;

// The engine's whole state (624 words) comes from the system's random source.
// Expanding a single 32-bit seed would allow only 2^32 sequences, and
// processes started on the same day would share identifiers with real
// probability.
void system_entropy(uint32_t *words, size_t n) {
#ifdef VARBO_HAVE_GETRANDOM
    auto *bytes = reinterpret_cast<unsigned char *>(words);
    const size_t want = n * sizeof(uint32_t);
    size_t got = 0;
    while (got < want) {
        const ssize_t r = getrandom(bytes + got, want - got, 0);
        if (r > 0)
            got += static_cast<size_t>(r);
        else if (r < 0 && errno != EINTR)
            break;
    }
    if (got == want) return;
#endif
    std::random_device device;
    for (size_t i = 0; i < n; ++i) words[i] = device();
}

// Created at the first refill; thread-safe one-time creation.
Mt19937 &engine() {
    static Mt19937 instance = [] {
        uint32_t words[Mt19937::state_words];
        system_entropy(words, Mt19937::state_words);
        return Mt19937(words);
    }();
    return instance;
}

// Fills the pool with unbiased draws from the alphabet. Each output r is read
// as the base-62 digits of floor(r * 62^5 / 2^32), extracted by repeated
// multiplication; the low word left over decides rejection (Lemire's method),
// so no division is needed. A rejected group is written and then overwritten;
// groups never straddle the end because the pool size is a multiple of five.
void refill() {
    Mt19937 &gen = engine();
    char *out = pool;
    char *const end = pool + pool_bytes;
    while (out < end) {
        uint32_t low = gen();
        for (int i = 0; i < chars_per_draw; ++i) {
            const uint64_t m = uint64_t{low} * radix;
            out[i] = alphabet[m >> 32];
            low = static_cast<uint32_t>(m);
        }
        out += low >= reject_below ? chars_per_draw : 0;
    }
}

}  // namespace

PyRef next_uuid() {
    if (position == 0 || position >= pool_entries) {
        position = 0;
        refill();
    }
    const char *entry = pool + static_cast<size_t>(position) * id_length;
    ++position;

    // Built directly as a compact ASCII str: the only allocation of the call.
    PyObject *text = PyUnicode_New(static_cast<Py_ssize_t>(prefix.size + id_length), 127);
    if (!text) throw python_error();
    auto *data = static_cast<char *>(PyUnicode_DATA(text));
    std::memcpy(data, prefix.text, prefix.size);
    std::memcpy(data + prefix.size, entry, id_length);
    return PyRef::steal(text);
}

}  // namespace varbo
