#include "codec/dict_text.h"

#include "capi/py_ref.h"
#include "text/number_text.h"
#include "text/tree_text.h"
#include "text/utf8_text.h"

namespace varbo {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Appends the UTF-8 bytes of a str object; returns its length in characters.
size_t append_str_object(TextBuffer &out, PyObject *s) {
    Py_ssize_t size = 0;
    const char *data = PyUnicode_AsUTF8AndSize(s, &size);
    if (!data) throw python_error();
    out.append(data, static_cast<size_t>(size));
    return static_cast<size_t>(PyUnicode_GET_LENGTH(s));
}

void append_repr_via_python(TextBuffer &out, PyObject *o) {
    PyRef r = PyRef::check(PyObject_Repr(o));
    append_str_object(out, r.get());
}

// repr() of an ASCII str, as the interpreter writes it.
void append_ascii_str_repr(TextBuffer &out, PyObject *s) {
    const auto *data = static_cast<const unsigned char *>(PyUnicode_DATA(s));
    const size_t n = static_cast<size_t>(PyUnicode_GET_LENGTH(s));
    bool has_single = false, has_double = false;
    for (size_t i = 0; i < n; ++i) {
        has_single |= data[i] == '\'';
        has_double |= data[i] == '"';
    }
    const char quote = (has_single && !has_double) ? '"' : '\'';
    char *w = out.reserve(n * 4 + 2);
    *w++ = quote;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = data[i];
        if (c == static_cast<unsigned char>(quote) || c == '\\') {
            *w++ = '\\';
            *w++ = static_cast<char>(c);
        } else if (c == '\t') {
            *w++ = '\\', *w++ = 't';
        } else if (c == '\n') {
            *w++ = '\\', *w++ = 'n';
        } else if (c == '\r') {
            *w++ = '\\', *w++ = 'r';
        } else if (c < ' ' || c == 0x7F) {
            *w++ = '\\', *w++ = 'x';
            *w++ = hex_digits[c >> 4];
            *w++ = hex_digits[c & 0xF];
        } else {
            *w++ = static_cast<char>(c);
        }
    }
    *w++ = quote;
    out.commit(w);
}

// Appends repr(o) natively for the plain literal types; false (nothing
// appended) for any other type. No Python code of the caller's runs.
bool append_plain_repr(TextBuffer &out, PyObject *o) {
    if (PyUnicode_CheckExact(o)) {
        if (PyUnicode_IS_ASCII(o))
            append_ascii_str_repr(out, o);
        else
            append_repr_via_python(out, o);  // str's own repr
        return true;
    }
    if (PyLong_CheckExact(o)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (overflow == 0) {
            if (v == -1 && PyErr_Occurred()) throw python_error();
            out.commit(write_int(out.reserve(max_number_chars), v));
        } else {
            append_repr_via_python(out, o);  // int's own repr, digit limit included
        }
        return true;
    }
    if (PyFloat_CheckExact(o)) {
        out.commit(write_double(out.reserve(max_number_chars), PyFloat_AS_DOUBLE(o)));
        return true;
    }
    if (o == Py_True) {
        out.append("True", 4);
        return true;
    }
    if (o == Py_False) {
        out.append("False", 5);
        return true;
    }
    if (o == Py_None) {
        out.append("None", 4);
        return true;
    }
    return false;
}

// str() of an exact dict of plain keys and values, written natively; false
// (with `out` as it was) when some key or value is of another type.
bool append_plain_dict(TextBuffer &out, PyObject *dict) {
    const size_t mark = out.size();
    out.push('{');
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    bool first = true;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (!first) out.append(", ", 2);
        first = false;
        if (!append_plain_repr(out, key)) {
            out.truncate(mark);
            return false;
        }
        out.append(": ", 2);
        if (!append_plain_repr(out, value)) {
            out.truncate(mark);
            return false;
        }
    }
    out.push('}');
    return true;
}

}  // namespace

size_t append_dict_str(TextBuffer &out, PyObject *dict_obj) {
    // Held: the display may run Python code that drops the owner's reference.
    PyRef dict = PyRef::borrow(dict_obj);
    if (PyDict_CheckExact(dict.get())) {
        const size_t mark = out.size();
        if (append_plain_dict(out, dict.get())) return utf8_length(out.view().substr(mark));
    }
    PyRef text = PyRef::check(PyObject_Str(dict.get()));
    return append_str_object(out, text.get());
}

void append_extra_field(TextBuffer &out, PyObject *dict, TextBuffer &scratch) {
    if (!dict || PyDict_GET_SIZE(dict) == 0) {
        write_extra_field(out, std::string_view(), 0);
        return;
    }
    scratch.clear();
    const size_t chars = append_dict_str(scratch, dict);
    write_extra_field(out, scratch.view(), chars);
}

}  // namespace varbo
