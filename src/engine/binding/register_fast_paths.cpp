/*
 * Direct routes for tree events, add_node, the clocks and uuid. Each function checks its arguments
 * before doing any work, so a call it declines can still run in full through the registered
 * callable. register_fast_paths stores the class pointers those checks compare against before it
 * installs anything.
 */
#include "core/tree.h"
#include "binding/boundary.h"
#include "binding/fast_path.h"
#include "binding/registrations.h"
#include "clock/clock.h"
#include "uuid/uuid.h"

namespace varbo {

namespace {

using fast::not_handled;

PyTypeObject *tree_type = nullptr;
PyTypeObject *node_type = nullptr;

// Tree.discover / Tree.finish (self, str, float | int, dict).
template <void (Tree::*Op)(std::string_view, double, PyObject *)>
PyObject *tree_event(PyObject *const *args, Py_ssize_t nargs) {
    // The instance counts as args[0], so three Python arguments give nargs 4. Dict subclasses pass
    // too.
    if (nargs != 4 || !PyDict_Check(args[3])) return not_handled();
    Tree *tree = fast::native_of<Tree>(args[0], tree_type);
    std::string_view name;
    double value;
    if (!tree || !fast::read_str(args[1], name) || !fast::read_double(args[2], value))
        return not_handled();
    // `name` views the str's own UTF-8 buffer, valid while the caller holds args[1].
    return fast::guarded([&] {
        (tree->*Op)(name, value, args[3]);
        Py_RETURN_NONE;
    });
}

// Tree.add_node (self[, Node | None]).
PyObject *add_node(PyObject *const *args, Py_ssize_t nargs) {
    if (nargs < 1 || nargs > 2) return not_handled();
    Tree *tree = fast::native_of<Tree>(args[0], tree_type);
    if (!tree) return not_handled();
    // Stands in for both an omitted argument and None.
    static const NodePtr none;
    const NodePtr *node = &none;
    if (nargs == 2 && args[1] != Py_None) {
        node = holder_of<Node>(args[1], node_type);
        if (!node) return not_handled();
    }
    return fast::guarded([&] { return PyBool_FromLong(tree->add_node(*node)); });
}

// Runs without guarded() because the noexcept in the parameter type rules out exceptions.
template <uint64_t (*Clock)() noexcept>
PyObject *clock(PyObject *const *, Py_ssize_t nargs) {
    if (nargs != 0) return not_handled();
    return PyLong_FromUnsignedLongLong(Clock());
}

PyObject *uuid(PyObject *const *, Py_ssize_t nargs) {
    if (nargs != 0) return not_handled();
    return fast::guarded([] { return next_uuid().release(); });
}

}  // namespace

void register_fast_paths(py::module_ &m) {
    py::object tree = m.attr("Tree");
    tree_type = reinterpret_cast<PyTypeObject *>(tree.ptr());
    node_type = reinterpret_cast<PyTypeObject *>(m.attr("Node").ptr());
    // Each distinct function gets its own Entry; installing the same one twice fails, since its
    // slot is already taken.
    fast::install_fast_path<tree_event<&Tree::discover>>(tree, "discover");
    fast::install_fast_path<tree_event<&Tree::finish>>(tree, "finish");
    fast::install_fast_path<add_node>(tree, "add_node");
    fast::install_fast_path<clock<time_s>>(m, "time_s");
    fast::install_fast_path<clock<time_ms>>(m, "time_ms");
    fast::install_fast_path<clock<time_us>>(m, "time_us");
    fast::install_fast_path<uuid>(m, "uuid");
}

}  // namespace varbo
