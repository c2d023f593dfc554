/*
 * Gives Python the operations on a tree's call paths, held as parallel columns with one row per
 * path: reading and writing rows, folding paths together and summing them per function. Two routes
 * lead to the same native functions: lists are converted to vectors and checked for equal length,
 * while a PathTable keeps its columns in C++ and is read by reference. The path folds and
 * per-function sums run with the GIL released, after the arguments are converted and before Python
 * results are built. Where a native step reports failure the answer is None, while columns of
 * unequal length raise ValueError.
 */
#include <initializer_list>
#include <optional>
#include <type_traits>

#include "paths/function_sums.h"
#include "paths/import_fold.h"
#include "paths/page_paths.h"
#include "paths/path_rows.h"
#include "paths/path_table.h"
#include "binding/registrations.h"

namespace varbo::recorder_binding {

namespace {

// Every column of a tree's paths has a row per path (the CPU column too,
// when it is not empty).
void check_columns(size_t n, std::initializer_list<size_t> sizes, size_t cpu = 0) {
    for (size_t size : sizes)
        if (size != n) throw py::value_error("the path columns differ in length");
    // Zero stands for a tree without CPU times and passes for any n; with 3 paths, 0 or 3 CPU
    // values are accepted and 2 are not.
    if (cpu && cpu != n) throw py::value_error("the path columns differ in length");
}

py::object parse_rows(std::string_view text, size_t names) {
    rec::PathRows rows;
    // Rows filled before a failure are dropped with the local, so Python sees either all five
    // columns or None.
    if (!rec::parse_path_rows(text, names, rows)) return py::none();
    return py::make_tuple(rows.parent, rows.func, rows.calls, rows.total, rows.self_time);
}

py::object parse_compact(std::string_view text, size_t names, double ticks) {
    rec::PathRows rows;
    // The result has the same shape as that of parse_rows; ticks is handed on so that times
    // written as tick counts can be read back.
    if (!rec::parse_compact_rows(text, names, rows, ticks)) return py::none();
    return py::make_tuple(rows.parent, rows.func, rows.calls, rows.total, rows.self_time);
}

// The columns are taken by value and moved into the table, so the lists converted from Python are
// not copied a second time. The length check has to come before the moves, which leave the
// parameters empty.
rec::PathTable table_of(std::vector<int64_t> parent, std::vector<int64_t> func,
                        std::vector<uint64_t> calls, std::vector<double> total,
                        std::vector<double> self_time, std::optional<std::vector<double>> cpu) {
    // An absent cpu contributes the parent's own length, which passes. A cpu that is given but
    // empty is refused for a tree that has paths, unlike in fold_paths, where empty means no CPU
    // times.
    check_columns(parent.size(), {func.size(), calls.size(), total.size(), self_time.size(),
                                  cpu ? cpu->size() : parent.size()});
    rec::PathTable t;
    t.parent = std::move(parent);
    t.func = std::move(func);
    t.calls = std::move(calls);
    t.total = std::move(total);
    t.self_time = std::move(self_time);
    // Recorded apart from the column itself, because a tree without paths can be timed and still
    // have an empty cpu.
    t.timed = cpu.has_value();
    if (cpu) t.cpu = std::move(*cpu);
    return t;
}

py::object compact_rows(rec::PathTable &t, size_t start, size_t stop, double ticks) {
    // The table is taken by non-const reference because compact_fields works on the table itself.
    // One whose up column already has a row per path skips that step, which helps when a table is
    // written slice by slice.
    if (t.up.size() != t.size() && !rec::compact_fields(t)) return py::none();
    return py::str(rec::compact_rows_text(t, start, stop, ticks));
}

py::object floor_of_largest(const py::sequence &columns, const std::vector<double> &scales,
                            size_t keep) {
    // A table's totals are copied natively; a list's are read as numbers.
    std::vector<std::vector<double>> totals;
    totals.reserve(columns.size());
    for (py::handle column : columns) {
        // Columns may be mixed, tables beside plain lists. Only the total column of a table is
        // copied.
        if (py::isinstance<rec::PathTable>(column))
            totals.push_back(column.cast<const rec::PathTable &>().total);
        else
            totals.push_back(column.cast<std::vector<double>>());
    }
    // The scales are matched to the columns by position, so 3 columns with 2 scales raise
    // ValueError before any total is looked at.
    if (totals.size() != scales.size()) throw py::value_error("one scale a column of totals");
    double floor = 0.0;
    int64_t tied = 0;
    if (!rec::largest_floor(totals, scales, keep, floor, tied)) return py::none();
    // The pair has the form of the floor and ties arguments that fold_paths and table_fold_paths
    // take.
    return py::make_tuple(floor, tied);
}

// ties is a copy of the caller's number and comes back as the last item of the tuple. Python does
// not see it change in place, so a caller sharing one allowance among several trees must pass the
// returned value to the next call.
py::tuple fold_paths(const std::vector<int64_t> &parent, const std::vector<int64_t> &func,
                     const std::vector<uint64_t> &calls, const std::vector<double> &total,
                     const std::vector<double> &self_time, const std::vector<double> &cpu,
                     double scale, double floor, int64_t ties, int64_t other) {
    check_columns(parent.size(), {func.size(), calls.size(), total.size(), self_time.size()}, cpu.size());
    rec::FoldedPaths out;
    {
        // The inputs are already C++ vectors and out is a C++ struct, so no Python object is
        // touched while the lock is released. The block ends before the tuple is built, which
        // needs the lock again.
        py::gil_scoped_release unlocked;
        rec::fold_small_paths(parent, func, calls, total, self_time, cpu, scale, floor, ties,
                              other, out);
    }
    // One bytes object takes the place of a Python integer per path: 8 bytes each in native order,
    // so 3 paths give 24 bytes. A reader must take them as native signed 64-bit integers.
    py::bytes kept(reinterpret_cast<const char *>(out.kept.data()),
                   out.kept.size() * sizeof(int64_t));
    return py::make_tuple(out.parent, out.func, out.calls, out.total, out.self_time, out.cpu,
                          kept, out.dropped, ties);
}

py::object sums_of_paths(const std::vector<int64_t> &parent, const std::vector<int64_t> &func,
                         const std::vector<uint64_t> &calls, const std::vector<double> &total,
                         const std::vector<double> &own, size_t functions) {
    check_columns(parent.size(), {func.size(), calls.size(), total.size(), own.size()});
    rec::PathSums sums;
    // Declared outside the block so that the outcome is still there once the GIL is held again and
    // None or a tuple can be made.
    bool done;
    {
        py::gil_scoped_release unlocked;
        done = rec::sum_paths(parent, func, calls, total, own, functions, sums);
    }
    if (!done) return py::none();
    // A list made with a size starts with empty slots, so the loop has to fill every index before
    // the list is handed out.
    py::list edges(sums.edges.size());
    for (size_t k = 0; k < sums.edges.size(); ++k) {
        const auto &e = sums.edges[k];
        edges[k] = py::make_tuple(e.caller, e.callee, e.calls, e.time);
    }
    return py::make_tuple(sums.calls, sums.self_time, sums.cumulative, edges);
}

py::object fold_imports(const std::vector<int64_t> &parent, const std::vector<int64_t> &func,
                        const std::vector<uint64_t> &calls, const std::vector<double> &total,
                        const std::vector<double> &self_time, const std::vector<double> &cpu,
                        const std::vector<bool> &machinery) {
    check_columns(parent.size(), {func.size(), calls.size(), total.size(), self_time.size()}, cpu.size());
    rec::FoldedImports out;
    bool done;
    {
        py::gil_scoped_release unlocked;
        // The function number given to a folded path is the length of machinery, one past the last
        // real function: with 5 flags the functions are 0 to 4 and the folded one is 5.
        done = rec::fold_import_paths(parent, func, calls, total, self_time, cpu, machinery,
                                      static_cast<int64_t>(machinery.size()), out);
    }
    if (!done) return py::none();
    return py::make_tuple(out.parent, out.func, out.calls, out.total, out.self_time, out.cpu,
                          out.used);
}

py::object sum_folded(const std::vector<int64_t> &parent, const std::vector<int64_t> &func,
                      const std::vector<uint64_t> &calls, const std::vector<double> &total,
                      const std::vector<double> &self_time, const std::vector<double> &cpu,
                      const std::vector<bool> &machinery) {
    // The CPU column is checked apart from the others since it may be empty; the remaining four
    // must match parent exactly.
    check_columns(parent.size(), {func.size(), calls.size(), total.size(), self_time.size()}, cpu.size());
    rec::FoldedImportSums out;
    bool done;
    {
        py::gil_scoped_release unlocked;
        done = rec::sum_folded_imports(parent, func, calls, total, self_time, cpu, machinery, out);
    }
    if (!done) return py::none();
    py::list edges(out.wall.edges.size());
    for (size_t k = 0; k < out.wall.edges.size(); ++k) {
        const auto &e = out.wall.edges[k];
        edges[k] = py::make_tuple(e.caller, e.callee, e.calls, e.time);
    }
    // Callers unpack this by position. The wall sums and edges come first and the CPU sums last,
    // in the order the docstring of import_folded_sums gives.
    return py::make_tuple(out.used, out.wall.calls, out.wall.self_time, out.wall.cumulative,
                          edges, out.cpu_self, out.cpu_cumulative);
}

// The folded paths stay native, a table of their own: the page writes
// their columns from it, with no Python object per path.
py::tuple fold_table(const rec::PathTable &t, double scale, double floor, int64_t ties,
                     int64_t other) {
    rec::FoldedPaths out;
    {
        // The table's columns are read in place here, not copied, so they must not change while
        // the lock is released. The PathTable class gives Python no setter for them.
        py::gil_scoped_release unlocked;
        rec::fold_small_paths(t.parent, t.func, t.calls, t.total, t.self_time, t.cpu, scale, floor,
                              ties, other, out);
    }
    py::bytes kept(reinterpret_cast<const char *>(out.kept.data()),
                   out.kept.size() * sizeof(int64_t));
    // The bytes object already holds a copy, so the vector's memory is given back before the new
    // table is built. Swapping with an empty vector frees it, which clear() would not be sure to
    // do.
    std::vector<int64_t>().swap(out.kept);
    rec::PathTable folded;
    folded.parent = std::move(out.parent);
    folded.func = std::move(out.func);
    folded.calls = std::move(out.calls);
    folded.total = std::move(out.total);
    folded.self_time = std::move(out.self_time);
    // Taken from the source table and not from whether cpu is empty, so a timed table stays timed
    // even with no paths left.
    folded.timed = t.timed;
    folded.cpu = std::move(out.cpu);
    // Moving the table hands its columns to the new Python object without copying them.
    return py::make_tuple(std::move(folded), kept, out.dropped, ties);
}

// Calls `use` with the table's column called `name` (a key error if none is).
template <class Use>
auto with_column(const rec::PathTable &t, const std::string &name, Use use) {
    // use is instantiated for three element types and must return the same type for each, because
    // the auto return type is deduced from all these returns together. The name "cpu_total" stands
    // for the member cpu.
    if (name == "parent") return use(t.parent);
    if (name == "func") return use(t.func);
    if (name == "calls") return use(t.calls);
    if (name == "total") return use(t.total);
    if (name == "self_time") return use(t.self_time);
    if (name == "cpu_total") return use(t.cpu);
    throw py::key_error(name);
}

std::string column_json(const rec::PathTable &t, const std::string &name) {
    return with_column(t, name, [](const auto &column) {
        using Value = typename std::decay_t<decltype(column)>::value_type;
        // The writer is chosen at compile time from the element type: doubles for the times,
        // signed integers for parent and func, unsigned ones for calls. The untaken branches are
        // discarded, so each writer only has to accept its own kind of vector.
        if constexpr (std::is_same_v<Value, double>)
            return rec::numbers_json(column);
        else if constexpr (std::is_signed_v<Value>)
            return rec::ints_json(column);
        else
            return rec::uints_json(column);
    });
}

py::object sum_folded_table(const rec::PathTable &t, const std::vector<bool> &machinery) {
    // The columns go on by reference with no conversion from lists. An untimed table built by
    // table_of has an empty cpu, which sum_folded accepts as no CPU times.
    return sum_folded(t.parent, t.func, t.calls, t.total, t.self_time, t.cpu, machinery);
}

py::list column_list(const rec::PathTable &t, const std::string &name) {
    // This makes a Python object per path, and the list is a copy: changing it does not change the
    // table.
    return with_column(t, name, [](const auto &column) { return py::list(py::cast(column)); });
}

void register_path_table(py::module_ &m) {
    // No constructor is bound, so Python gets a table from functions that return one, such as
    // path_table and table_fold_paths.
    py::class_<rec::PathTable>(m, "PathTable",
                               "A tree's call paths as native columns in pre-order: what "
                               "Recorder.export's and TreeTextScan's passes give up with "
                               "take_paths().")
        .def("__len__", &rec::PathTable::size)
        .def_readonly("timed", &rec::PathTable::timed, "Whether it has CPU times.")
        .def("column", &column_list, py::arg("name"),
             "One column as a list: \"parent\", \"func\", \"calls\", \"total\", "
             "\"self_time\" or \"cpu_total\" (empty when not timed).")
        .def(
            "calls_sum",
            [](const rec::PathTable &t) {
                // Summed natively to avoid a Python integer per path; being unsigned, a sum past
                // 2^64 - 1 wraps around.
                uint64_t n = 0;
                for (uint64_t c : t.calls) n += c;
                return n;
            },
            "The calls of every path, summed.");
}

}  // namespace

void register_path_texts(py::module_ &m) {
    // The class comes first so that pybind11 knows its Python name when it writes the signatures
    // of the functions below that take or return a table.
    register_path_table(m);
    // path_rows_text is overloaded for a table and for separate columns. The lambda settles on the
    // table form, as the static_cast under path_rows does on the other.
    m.def(
        "table_path_rows",
        [](const rec::PathTable &t, size_t start, size_t stop) {
            return rec::path_rows_text(t, start, stop);
        },
        py::arg("table"), py::arg("start"), py::arg("stop"),
        "The rows [start, stop) of a table as path_rows writes them.");
    m.def(
        "table_cpu_rows",
        [](const rec::PathTable &t, size_t start, size_t stop, double ticks) {
            return rec::cpu_rows_text(t, start, stop, ticks);
        },
        py::arg("table"), py::arg("start"), py::arg("stop"), py::arg("ticks") = 0.0,
        "The CPU times of a timed table's paths [start, stop), a line each as repr writes them "
        "(with `ticks`, as table_compact_rows writes times).");
    // cpu has no default, so a caller has to say None for paths without CPU times and cannot lose
    // the column by forgetting it.
    m.def("path_table", &table_of, py::arg("parent"), py::arg("func"), py::arg("calls"),
          py::arg("total"), py::arg("self_time"), py::arg("cpu"),
          "A PathTable of these columns (`cpu` None when the paths have no CPU times).");
    m.def("table_compact_rows", &compact_rows, py::arg("table"), py::arg("start"),
          py::arg("stop"), py::arg("ticks") = 0.0,
          "The compact rows [start, stop) of a table: \"up func calls total\" and \" self\" where "
          "it is not the row's own part; None when the rows are not in pre-order. With `ticks` "
          "(clock ticks per unit), a time of whole ticks is written as their number.");
    m.def("parse_compact_rows", &parse_compact, py::arg("text"), py::arg("names"),
          py::arg("ticks") = 0.0,
          "The columns (parent, func, calls, total, self) of compact rows, each line ending in a "
          "newline; None when a line is not such a row, climbs above the top level or names a "
          "function outside `names`. With `ticks`, a whole number is that many ticks.");
    m.def("ints_json", &rec::ints_json, py::arg("values"),
          "Integers comma-separated, as a JSON array holds them.");
    m.def("numbers_json", &rec::numbers_json, py::arg("values"),
          "Numbers comma-separated as \"{:.6g}\" writes them, \"0\" for one not finite.");
    // Runs the same code as import_folded_sums, so the two answers have the same layout and a
    // change to sum_folded reaches both.
    m.def("table_import_folded_sums", &sum_folded_table, py::arg("table"), py::arg("machinery"),
          "import_folded_sums of a table's paths.");
    m.def("table_fold_paths", &fold_table, py::arg("table"), py::arg("scale"), py::arg("floor"),
          py::arg("ties"), py::arg("other"),
          "fold_paths of a table's paths: (the kept paths as a PathTable, kept, dropped, ties).");
    m.def("table_column_json", &column_json, py::arg("table"), py::arg("name"),
          "One column of a table as ints_json or numbers_json writes it: \"parent\", \"func\", "
          "\"calls\", \"total\", \"self_time\" or \"cpu_total\".");
    m.def("path_rows",
          static_cast<std::string (*)(const std::vector<int64_t> &, const std::vector<int64_t> &,
                                      const std::vector<uint64_t> &, const std::vector<double> &,
                                      const std::vector<double> &)>(&rec::path_rows_text),
          py::arg("parent"), py::arg("func"), py::arg("calls"),
          py::arg("total"), py::arg("self_time"),
          "The rows of a path summary: a line \"parent func calls total self\" per path, the "
          "times as repr writes them.");
    m.def("timeline_json", &rec::timeline_json, py::arg("depth"), py::arg("path"), py::arg("start"),
          py::arg("end"),
          "A timeline's entries as a JSON array of [depth, path, start, end] arrays, the times as "
          "repr writes them.");
    m.def("parse_path_rows", &parse_rows, py::arg("text"), py::arg("names"),
          "The columns (parent, func, calls, total, self) of rows as path_rows writes them, each "
          "line ending in a newline, in pre-order, each function one of `names`; None when a line "
          "is not such a row.");
    m.def("largest_floor", &floor_of_largest, py::arg("totals"), py::arg("scales"),
          py::arg("keep"),
          "The smallest of the `keep` largest of every total times its column's scale, and how "
          "many of those `keep` are exactly it; (0.0, 0) when there are fewer; None when a total "
          "is not a number.");
    m.def("path_sums", &sums_of_paths, py::arg("parent"), py::arg("func"), py::arg("calls"),
          py::arg("total"), py::arg("own"), py::arg("functions"),
          "Per function the calls, own and cumulative times of the paths (a recursive function "
          "counted once, at its outermost path), and the (caller, callee, calls, time) edges in "
          "the order first met; None when the columns are not a tree of `functions` functions.");
    m.def("fold_import_paths", &fold_imports, py::arg("parent"), py::arg("func"),
          py::arg("calls"), py::arg("total"), py::arg("self_time"), py::arg("cpu"),
          py::arg("machinery"),
          "The paths with each caller's callees that `machinery` flags, and all they ran, folded "
          "into one path of the caller of function len(machinery): (parent, func, calls, total, "
          "self, cpu, used), the functions renumbered in the order first used and `used` their "
          "old numbers; `cpu` empty when given empty; None when the columns are not a tree.");
    m.def("import_folded_sums", &sum_folded, py::arg("parent"), py::arg("func"),
          py::arg("calls"), py::arg("total"), py::arg("self_time"), py::arg("cpu"),
          py::arg("machinery"),
          "What path_sums makes of the paths fold_import_paths folds, without the folded paths: "
          "(used, calls, self, cumulative, edges, cpu_self, cpu_cumulative), the functions "
          "numbered as fold_import_paths numbers them, `used` their old numbers, the CPU sums "
          "empty when `cpu` is; None when the columns are not a tree.");
    // These names are paired with the parameters of fold_paths by position. Most of them are lists
    // of numbers, so a changed order here would put values in the wrong column without failing to
    // compile.
    m.def("fold_paths", &fold_paths, py::arg("parent"), py::arg("func"), py::arg("calls"),
          py::arg("total"), py::arg("self_time"), py::arg("cpu"), py::arg("scale"),
          py::arg("floor"), py::arg("ties"), py::arg("other"),
          "The paths whose total times `scale` is above `floor` (or equal to it while `ties` "
          "lasts), with their callers, each caller's other callees summed into one path of "
          "function `other`: (parent, func, calls, total, self, cpu, kept, dropped, ties), `cpu` "
          "empty when given empty, `kept` per path its new index or -1 as native 64-bit "
          "integers, `ties` what is left of them.");
}

}  // namespace varbo::recorder_binding
