/*
 * Sets the module's docstring and its version, author, date and credits attributes. The version
 * macro must expand to a string literal, quotes included, because it is assigned as it stands to a
 * Python attribute.
 */
#include "binding/registrations.h"

// The build passes the version written in pyproject.toml.
#ifndef VARBO_VERSION
#error "VARBO_VERSION must be defined by the build"
#endif

namespace varbo {

void register_module_attributes(pybind11::module_ &m) {
    m.doc() = R"(
    Varbo (A Interval Tree Library for structural time series data)

    Varbo is a high performance nary Interval Tree library designed for structural time series data.

    )";
    m.attr("__version__") = VARBO_VERSION;
    m.attr("__author__") = "The varbo developers";
    m.attr("__date__") = "2021-06-01";
    m.attr("__credits__") = "The varbo developers and contributors";
}

}  // namespace varbo
