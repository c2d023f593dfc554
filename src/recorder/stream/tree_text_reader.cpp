/*
 * Parses a tree text in one forward pass, checking it as it goes. `Input` turns a file or a string
 * into the same stream of bytes; read_tree_text takes the header fields from it, then follows the
 * nested '[' and ']' with a counter in place of a tree. Sinks get an interval as soon as its
 * element opens, so when a text turns out to be broken they have already had the elements before
 * that point.
 */
#include "stream/tree_text_reader.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace varbo::rec {

namespace {

// Bytes of the text, from a file in blocks or from memory.
class Input {
public:
    Input(const std::string &path, std::string_view text) {
        // A path wins over `text`. For memory fd_ stays -1, which makes more() report the end once
        // buf_ is used up.
        if (path.empty()) {
            buf_.assign(text);
            return;
        }
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) error = "cannot read " + path + ": " + std::strerror(errno);
    }
    ~Input() {
        if (fd_ >= 0) ::close(fd_);
    }

    int peek() {
        if (pos_ == buf_.size() && !more()) return -1;
        return static_cast<unsigned char>(buf_[pos_]);
    }
    int get() {
        int c = peek();
        if (c >= 0) ++pos_;
        return c;
    }
    // Consumes `s`; stops before the first byte that differs, so that an
    // error names that byte's offset.
    bool expect(std::string_view s) {
        for (char c : s) {
            // At the end of input peek() gives -1, which equals no unsigned byte, so a text cut
            // short fails here too.
            if (peek() != static_cast<unsigned char>(c)) return false;
            get();
        }
        return true;
    }
    // The bytes up to `delim`, which is consumed.
    bool until(char delim, std::string &out) {
        out.clear();
        for (;;) {
            const char *start = buf_.data() + pos_;
            const void *hit = std::memchr(start, delim, buf_.size() - pos_);
            if (hit) {
                size_t n = static_cast<size_t>(static_cast<const char *>(hit) - start);
                out.append(start, n);
                pos_ += n + 1;
                return true;
            }
            // The delimiter may lie in a later block: the tail is saved first, because more()
            // erases what pos_ has passed.
            out.append(start, buf_.size() - pos_);
            pos_ = buf_.size();
            if (!more()) return false;
        }
    }
    // `n` characters (code points) of UTF-8 text.
    bool code_points(size_t n, std::string &out) {
        // Counts first bytes, not bytes: "é" (C3 A9) uses up one of `n` but appends two bytes,
        // even when a block ends between them.
        out.clear();
        while (n) {
            int c = get();
            if (c < 0) return false;
            out.push_back(static_cast<char>(c));
            // Continuation bytes belong to the character before them.
            while (peek() >= 0 && (peek() & 0xC0) == 0x80) out.push_back(static_cast<char>(get()));
            --n;
        }
        return true;
    }
    size_t offset() const noexcept { return consumed_ + pos_; }
    std::string error;

private:
    bool more() {
        if (fd_ < 0) return false;
        // Has to come before pos_ is reset, or offset() would lose the bytes dropped here.
        consumed_ += pos_;
        buf_.erase(0, pos_);
        pos_ = 0;
        size_t have = buf_.size();
        buf_.resize(have + kBlock);
        ssize_t r;
        do r = ::read(fd_, buf_.data() + have, kBlock);
        while (r < 0 && errno == EINTR);
        // Cuts the buffer back to what was read; the zero bytes resize() added would otherwise be
        // parsed as text.
        buf_.resize(have + (r > 0 ? static_cast<size_t>(r) : 0));
        if (r < 0) error = std::strerror(errno);
        return r > 0;
    }

    static constexpr size_t kBlock = 1 << 20;
    int fd_ = -1;
    std::string buf_;
    size_t pos_ = 0;
    size_t consumed_ = 0;
};

template <class T>
bool number(const std::string &s, T &out) {
    // The number must fill the whole string: "12x" stops at the x and is refused, as is an empty
    // field.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

bool virtual_interval(double start, double end) {
    return (start == INFINITY && end == INFINITY) || (start == -INFINITY && end == INFINITY) ||
           (start == INFINITY && end == -INFINITY);
}

// A length in characters, '#', then the text, as in "5#a],#b": the length lets the text hold the
// delimiters themselves.
bool extra_field(Input &in, std::string &field, std::string &out) {
    size_t n;
    return in.until('#', field) && number(field, n) && in.code_points(n, out);
}

}  // namespace

TreeTextRead read_tree_text(const std::string &path, std::string_view text, NameTable &names,
                            const std::vector<IntervalSink *> &sinks, bool header_only) {
    TreeTextRead result;
    Input in(path, text);
    if (!in.error.empty()) {
        result.error = in.error;
        return result;
    }
    // A failed read of the file outranks the parser's complaint, which would only be its
    // consequence.
    auto fail = [&](const char *what) {
        result.error = in.error.empty()
                           ? std::string("not a varbo tree text (") + what + " at byte " +
                                 std::to_string(in.offset()) + ")"
                           : in.error;
        return result;
    };
    TreeHeader &h = result.header;
    std::string field, extra, name;
    int mono = 0;
    if (!in.expect("t1^")) return fail("it should begin with 't1^'");
    if (!in.until(',', h.tid) || !in.until(',', result.tag)) return fail("a bad header");
    if (!in.until(',', field) || !number(field, h.mode)) return fail("a bad mode");
    if (!in.until(',', field) || !number(field, h.count)) return fail("a bad count");
    if (!in.until(',', field) || !number(field, h.depth)) return fail("a bad depth");
    if (!in.until(',', field) || !number(field, mono)) return fail("a bad monotonic flag");
    h.monotonic = mono != 0;
    if (!in.until(',', field) || !number(field, h.zin_threshold)) return fail("a bad threshold");
    if (!extra_field(in, field, h.extra) || !in.expect("%n1*")) return fail("a bad header");

    uint32_t level = 0;     // elements open
    uint32_t lift = 0;      // 1 when the root is virtual and not an interval
    // A header with nothing after it is a complete text without intervals.
    if (header_only || in.peek() < 0) {
        result.ok = true;
        return result;
    }
    do {
        int c = in.get();
        if (c == ']') {
            if (level == 0) return fail("an unbalanced ']'");
            // In a do-while, `continue` still tests the condition, so the ']' that closes the root
            // ends the loop.
            --level;
            continue;
        }
        if (c != '[') return fail("a missing '['");
        double start, end;
        uint32_t nid;
        if (!in.until(',', name)) return fail("a bad name");
        if (!in.until(',', field) || !number(field, start)) return fail("a bad start");
        if (!in.until(',', field) || !number(field, end)) return fail("a bad end");
        if (!in.until('$', field) || !number(field, nid)) return fail("a bad node id");
        if (!extra_field(in, field, extra)) return fail("a bad extra field");
        ++level;
        // Only the outermost element can be virtual. Under it a child opens at level 2 and gets
        // depth 2 - 1 = 1; when the root is a real interval, lift stays 0 and the root itself has
        // depth 1.
        if (level == 1 && virtual_interval(start, end)) {
            lift = 1;
            continue;
        }
        Interval iv{names.intern(name), level - lift, start, end, extra};
        for (IntervalSink *s : sinks) s->interval(iv);
    } while (level > 0);
    if (in.peek() >= 0) return fail("text after the root");
    result.ok = true;
    return result;
}

}  // namespace varbo::rec
