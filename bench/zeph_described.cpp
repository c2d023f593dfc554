// The scrambler exactly as first described, for the benchmark: every call
// compiles the four table regexes anew with std::regex (ECMAScript) and copies
// the text at every step. Shares the Base64 code and the table with _varbo.
#include <pybind11/pybind11.h>

#include <map>
#include <regex>
#include <string>

#include "zeph/base64.h"

namespace py = pybind11;

namespace {

struct Unsigned {
    bool operator()(const std::string &a, const std::string &b) const {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
    }
};

const std::map<std::string, std::string, Unsigned> table = {
    {"0", "\xF0\x9F\x8C\x80"},
    {"==", "\xF0\x9F\x8C\x99"},
    {"Q", "\xF0\x9F\x94\xA5"},
    {"g", "\xF0\x9F\x9A\x80"},
};

std::string swap_case(std::string s) {
    for (char &c : s)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = static_cast<char>(c ^ 0x20);
    return s;
}

std::string transform(const std::string &input) {
    std::string e = varbo::base64_encode(input);
    const size_t k = e.size() / 3;
    std::string r = swap_case(e.substr(k) + e.substr(0, k));
    for (const auto &[key, value] : table) r = std::regex_replace(r, std::regex(key), value);
    return r;
}

std::string recover(const std::string &input) {
    std::string t = input;
    for (const auto &[key, value] : table) t = std::regex_replace(t, std::regex(value), key);
    t = swap_case(t);
    const size_t n = t.size(), k = n - n / 3;
    t = t.substr(k) + t.substr(0, k);
    std::string out;
    varbo::base64_decode(t, out);
    return out;
}

}  // namespace

PYBIND11_MODULE(_zeph_described, m) {
    m.def("zeph_transform", [](const std::string &s) { return transform(s); });
    m.def("zeph_recover", [](const std::string &s) { return recover(s); });
}
