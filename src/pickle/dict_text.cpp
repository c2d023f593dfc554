#include "pickle/dict_text.h"

#include "core/py_ref.h"
#include "pickle/number_text.h"
#include "pickle/utf8_text.h"

namespace varbo {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Appends the repr of an object in `out` through the interpreter; returns
// its length in characters.
size_t append_repr_via_python(std::string &out, PyObject *o) {
    PyRef r = PyRef::check(PyObject_Repr(o));
    Py_ssize_t size = 0;
    const char *data = PyUnicode_AsUTF8AndSize(r.get(), &size);
    if (!data) throw python_error();
    out.append(data, static_cast<size_t>(size));
    return static_cast<size_t>(PyUnicode_GET_LENGTH(r.get()));
}

// repr() of an ASCII str, as the interpreter writes it.
void append_ascii_str_repr(std::string &out, PyObject *s) {
    const auto *data = static_cast<const unsigned char *>(PyUnicode_DATA(s));
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    bool has_single = false, has_double = false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        has_single |= data[i] == '\'';
        has_double |= data[i] == '"';
    }
    const char quote = (has_single && !has_double) ? '"' : '\'';
    out += quote;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const unsigned char c = data[i];
        if (c == static_cast<unsigned char>(quote) || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < ' ' || c == 0x7F) {
            out += "\\x";
            out += hex_digits[c >> 4];
            out += hex_digits[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += quote;
}

// Appends repr(o) natively for the plain literal types; false (nothing
// appended) for any other type. No Python code runs.
bool append_plain_repr(std::string &out, PyObject *o) {
    if (PyUnicode_CheckExact(o)) {
        if (PyUnicode_IS_ASCII(o))
            append_ascii_str_repr(out, o);
        else
            append_repr_via_python(out, o);  // str's own repr: no user code
        return true;
    }
    if (PyLong_CheckExact(o)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (overflow == 0) {
            if (v == -1 && PyErr_Occurred()) throw python_error();
            append_int(out, v);
        } else {
            append_repr_via_python(out, o);  // int's own repr, digit limit included
        }
        return true;
    }
    if (PyFloat_CheckExact(o)) {
        append_double(out, PyFloat_AS_DOUBLE(o));
        return true;
    }
    if (o == Py_True) {
        out += "True";
        return true;
    }
    if (o == Py_False) {
        out += "False";
        return true;
    }
    if (o == Py_None) {
        out += "None";
        return true;
    }
    return false;
}

// str() of an exact dict of plain keys and values, written natively; false
// (with `out` as it was) when some key or value is of another type.
bool append_plain_dict(std::string &out, PyObject *dict) {
    const size_t mark = out.size();
    out += '{';
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    bool first = true;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (!first) out += ", ";
        first = false;
        if (!append_plain_repr(out, key)) {
            out.resize(mark);
            return false;
        }
        out += ": ";
        if (!append_plain_repr(out, value)) {
            out.resize(mark);
            return false;
        }
    }
    out += '}';
    return true;
}

}  // namespace

size_t append_dict_str(std::string &out, PyObject *dict_obj) {
    // Held: the display may run Python code that drops the owner's reference.
    PyRef dict = PyRef::borrow(dict_obj);
    if (PyDict_CheckExact(dict.get())) {
        const size_t mark = out.size();
        if (append_plain_dict(out, dict.get()))
            return utf8_length(std::string_view(out).substr(mark));
    }
    PyRef text = PyRef::check(PyObject_Str(dict.get()));
    Py_ssize_t size = 0;
    const char *data = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (!data) throw python_error();
    out.append(data, static_cast<size_t>(size));
    return static_cast<size_t>(PyUnicode_GET_LENGTH(text.get()));
}

void append_extra_field(std::string &out, PyObject *dict, std::string &scratch) {
    if (!dict || PyDict_GET_SIZE(dict) == 0) {
        out += "0#";
        return;
    }
    scratch.clear();
    const size_t chars = append_dict_str(scratch, dict);
    append_uint(out, chars);
    out += '#';
    out += scratch;
}

}  // namespace varbo
