#include "codec/literal_reader.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

namespace varbo {

namespace {

// Containers nested deeper than this go to ast.literal_eval, which has limits
// of its own (the parser's nesting limit, the interpreter's recursion limit).
constexpr int max_depth = 64;
// Longer integer literals go to ast.literal_eval too, so the interpreter's
// limit on integer digits is applied exactly as it applies it.
constexpr size_t max_int_digits = 4000;

struct Unrecognised {};

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Reader {
public:
    explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    PyRef read_all() {
        // ast.literal_eval strips leading blanks and tabs before parsing.
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t')) ++p_;
        PyRef value = read_value(0);
        skip_spaces();
        if (p_ != end_) throw Unrecognised{};
        return value;
    }

private:
    const char *p_;
    const char *end_;
    std::vector<Py_UCS4> chars_;  // scratch for strings with escapes
    std::string digits_;          // scratch for long integers

    static PyRef check(PyObject *o) {
        if (!o) {
            // Whatever failed (an unhashable key, memory) is for
            // ast.literal_eval to report in its own words.
            PyErr_Clear();
            throw Unrecognised{};
        }
        return PyRef::steal(o);
    }

    void skip_spaces() noexcept {
        while (p_ < end_ && *p_ == ' ') ++p_;
    }

    // A token that ends a number or a keyword must be followed by one of these.
    bool at_boundary() const noexcept {
        if (p_ == end_) return true;
        const char c = *p_;
        return c == ' ' || c == ',' || c == ':' || c == '}' || c == ']' || c == ')';
    }

    bool take(char c) noexcept {
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }

    PyRef read_value(int depth) {
        if (p_ >= end_) throw Unrecognised{};
        switch (*p_) {
        case '{': return read_dict(depth + 1);
        case '[': return read_list(depth + 1);
        case '(': return read_paren(depth + 1);
        case '\'':
        case '"': return read_string();
        case '-':
            ++p_;
            if (p_ >= end_ || !is_digit(*p_)) throw Unrecognised{};
            return read_number(true);
        case 'T': return read_word("True", Py_True);
        case 'F': return read_word("False", Py_False);
        case 'N': return read_word("None", Py_None);
        default:
            if (is_digit(*p_)) return read_number(false);
            throw Unrecognised{};
        }
    }

    PyRef read_word(std::string_view word, PyObject *value) {
        if (static_cast<size_t>(end_ - p_) < word.size() ||
            std::string_view(p_, word.size()) != word)
            throw Unrecognised{};
        p_ += word.size();
        if (!at_boundary()) throw Unrecognised{};
        return PyRef::borrow(value);
    }

    // Reads the separator after an item: true when the container goes on,
    // false when `close` ended it. A trailing comma before `close` is allowed.
    bool next_item(char close) {
        skip_spaces();
        if (take(close)) return false;
        if (!take(',')) throw Unrecognised{};
        skip_spaces();
        return !take(close);
    }

    PyRef read_dict(int depth) {
        if (depth > max_depth) throw Unrecognised{};
        ++p_;
        PyRef dict = check(PyDict_New());
        skip_spaces();
        if (take('}')) return dict;
        do {
            PyRef key = read_value(depth);
            skip_spaces();
            if (!take(':')) throw Unrecognised{};
            skip_spaces();
            PyRef value = read_value(depth);
            // Later duplicates replace the value and keep the first key, as
            // dict(zip(keys, values)) in ast.literal_eval does.
            if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) check(nullptr);
        } while (next_item('}'));
        return dict;
    }

    PyRef read_list(int depth) {
        if (depth > max_depth) throw Unrecognised{};
        ++p_;
        PyRef list = check(PyList_New(0));
        skip_spaces();
        if (take(']')) return list;
        do {
            PyRef item = read_value(depth);
            if (PyList_Append(list.get(), item.get()) < 0) check(nullptr);
        } while (next_item(']'));
        return list;
    }

    // "()" is the empty tuple, "(x)" is x itself, "(x,)" and "(x, y)" are tuples.
    PyRef read_paren(int depth) {
        if (depth > max_depth) throw Unrecognised{};
        ++p_;
        skip_spaces();
        if (take(')')) return check(PyTuple_New(0));
        PyRef first = read_value(depth);
        skip_spaces();
        if (take(')')) return first;
        PyRef items = check(PyList_New(0));
        if (PyList_Append(items.get(), first.get()) < 0) check(nullptr);
        while (next_item(')')) {
            PyRef item = read_value(depth);
            if (PyList_Append(items.get(), item.get()) < 0) check(nullptr);
        }
        return check(PyList_AsTuple(items.get()));
    }

    PyRef read_number(bool negative) {
        const char *start = p_;
        while (p_ < end_ && is_digit(*p_)) ++p_;
        const size_t int_digits = static_cast<size_t>(p_ - start);
        bool is_float = false;
        if (p_ < end_ && *p_ == '.') {
            is_float = true;
            ++p_;
            while (p_ < end_ && is_digit(*p_)) ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            is_float = true;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ >= end_ || !is_digit(*p_)) throw Unrecognised{};
            while (p_ < end_ && is_digit(*p_)) ++p_;
        }
        if (!at_boundary()) throw Unrecognised{};  // 1j, 1_0, 0x1, 1e5j, ...
        // Leading zeros: "0" alone is an int; "007" is an error and "00.5" a
        // float in Python; both are left to ast.literal_eval.
        if (int_digits > 1 && *start == '0') throw Unrecognised{};
        if (is_float) {
            double value = 0.0;
            const auto res = std::from_chars(start, p_, value);
            // Overflow to inf and underflow to zero are left to the interpreter.
            if (res.ec != std::errc() || res.ptr != p_) throw Unrecognised{};
            return check(PyFloat_FromDouble(negative ? -value : value));
        }
        if (int_digits <= 18) {
            int64_t value = 0;
            for (const char *q = start; q < p_; ++q) value = value * 10 + (*q - '0');
            return check(PyLong_FromLongLong(negative ? -value : value));
        }
        if (int_digits > max_int_digits) throw Unrecognised{};
        digits_.assign(negative ? "-" : "");
        digits_.append(start, p_);
        return check(PyLong_FromString(digits_.c_str(), nullptr, 10));
    }

    // Decodes one UTF-8 character starting at p_ (the text is valid UTF-8).
    Py_UCS4 take_utf8() noexcept {
        const auto c = static_cast<unsigned char>(*p_++);
        if (c < 0x80) return c;
        int extra = (c >= 0xF0) ? 3 : (c >= 0xE0) ? 2 : 1;
        Py_UCS4 cp = c & (0x3F >> extra);
        while (extra-- > 0 && p_ < end_) cp = (cp << 6) | (static_cast<unsigned char>(*p_++) & 0x3F);
        return cp;
    }

    Py_UCS4 take_hex(int count) {
        if (end_ - p_ < count) throw Unrecognised{};
        Py_UCS4 v = 0;
        for (int i = 0; i < count; ++i) {
            const int h = hex_value(*p_++);
            if (h < 0) throw Unrecognised{};
            v = (v << 4) | static_cast<Py_UCS4>(h);
        }
        return v;
    }

    PyRef read_string() {
        const char quote = *p_++;
        const char *start = p_;
        // Fast path: no escape, the characters are the UTF-8 bytes themselves.
        while (p_ < end_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == static_cast<unsigned char>(quote)) {
                PyRef s = check(PyUnicode_DecodeUTF8(start, p_ - start, nullptr));
                ++p_;
                if (!at_boundary()) throw Unrecognised{};  // 'a' 'b' concatenates
                return s;
            }
            if (c == '\\') break;
            // Raw line breaks end the literal in error; other control
            // characters are never written by repr: leave them all.
            if (c < 0x20 || c == 0x7F) throw Unrecognised{};
            ++p_;
        }
        if (p_ >= end_) throw Unrecognised{};
        // Slow path from the first backslash: collect code points.
        chars_.clear();
        const char *resume = p_;
        for (p_ = start; p_ < resume;) chars_.push_back(take_utf8());
        while (true) {
            if (p_ >= end_) throw Unrecognised{};
            const auto c = static_cast<unsigned char>(*p_);
            if (c == static_cast<unsigned char>(quote)) {
                ++p_;
                break;
            }
            if (c < 0x20 || c == 0x7F) throw Unrecognised{};
            if (c != '\\') {
                chars_.push_back(take_utf8());
                continue;
            }
            ++p_;
            if (p_ >= end_) throw Unrecognised{};
            const char e = *p_++;
            switch (e) {
            case '\\': chars_.push_back('\\'); break;
            case '\'': chars_.push_back('\''); break;
            case '"': chars_.push_back('"'); break;
            case 'n': chars_.push_back('\n'); break;
            case 'r': chars_.push_back('\r'); break;
            case 't': chars_.push_back('\t'); break;
            case 'a': chars_.push_back(0x07); break;
            case 'b': chars_.push_back(0x08); break;
            case 'f': chars_.push_back(0x0C); break;
            case 'v': chars_.push_back(0x0B); break;
            case 'x': chars_.push_back(take_hex(2)); break;
            case 'u': chars_.push_back(take_hex(4)); break;
            case 'U': {
                const Py_UCS4 v = take_hex(8);
                if (v > 0x10FFFF) throw Unrecognised{};
                chars_.push_back(v);
                break;
            }
            // Octal, named characters, line continuations and unknown escapes
            // (which also warn) are left to the interpreter.
            default: throw Unrecognised{};
            }
        }
        if (!at_boundary()) throw Unrecognised{};
        return check(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, chars_.data(),
                                               static_cast<Py_ssize_t>(chars_.size())));
    }
};

}  // namespace

PyRef read_literal(std::string_view text) {
    try {
        return Reader(text).read_all();
    } catch (const Unrecognised &) {
        return PyRef();
    }
}

}  // namespace varbo
