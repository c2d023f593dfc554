"""The type stubs installed next to the native module: checked against the
built module by mypy's stubtest, and against the binding layer's own
signature lines and docstrings (which stubtest cannot read)."""
import ast
import pathlib
import shutil
import subprocess
import sys

import pytest

import _varbo
from child_env import child_environ
from varbo import _recorder

STUB = pathlib.Path(_varbo.__file__).with_name("_varbo.pyi")
CLASSES = ("ForestStats", "Tree", "Node")


@pytest.fixture(scope="module")
def stub_tree():
    return ast.parse(STUB.read_text(encoding="utf-8"))


def stub_members(stub_tree):
    """{qualified name: ast node} for the stub's classes, functions and
    property getters (setters are left out)."""
    found = {}
    for node in stub_tree.body:
        if isinstance(node, ast.FunctionDef):
            found[node.name] = node
        elif isinstance(node, ast.ClassDef) and node.name in CLASSES:
            found[node.name] = node
            for item in node.body:
                if isinstance(item, ast.FunctionDef) and not any(
                        isinstance(d, ast.Attribute) and d.attr == "setter"
                        for d in item.decorator_list):
                    found[f"{node.name}.{item.name}"] = item
    return found


def runtime_members():
    """{qualified name: object} for everything the module registers."""
    found = {}
    for name, value in vars(_varbo).items():
        if name in CLASSES:
            found[name] = value
            for attr, member in vars(value).items():
                if attr in ("__doc__", "__module__", "__hash__") or attr.startswith("_pybind11"):
                    continue
                found[f"{name}.{attr}"] = member
        elif callable(value):
            found[name] = value
    return found


def split_doc(member):
    """(signature line or None, docstring or None) of a registered member."""
    doc = member.__doc__
    if isinstance(member, (type, property)):
        return None, doc or None
    signature, _, rest = doc.partition("\n")
    if not rest.startswith("\n"):
        return signature, None
    body = rest[1:]
    return signature, body[:-1] if body.endswith("\n") else body


# The native modules with their stubs: (module, whether mypy needs a copy of
# the stub). mypy does not look for single-module stubs in site-packages, and
# refuses a site-packages directory on its path; a stub inside the typed
# package varbo it finds there.
NATIVE = {_varbo: True, _recorder: False}


@pytest.mark.parametrize("module", list(NATIVE), ids=lambda m: m.__name__)
def test_the_stub_is_installed_next_to_the_module(module):
    path = pathlib.Path(module.__file__)
    stub = path.with_name(module.__name__.rpartition(".")[2] + ".pyi")
    assert stub.is_file()
    assert stub.parent == path.parent


@pytest.mark.parametrize("module", list(NATIVE), ids=lambda m: m.__name__)
def test_stubtest_finds_no_difference(tmp_path, module):
    env = child_environ()
    if NATIVE[module]:
        stubs = tmp_path / "stubs"
        stubs.mkdir()
        shutil.copy(pathlib.Path(module.__file__).with_name(f"{module.__name__}.pyi"), stubs)
        env = child_environ(MYPYPATH=str(stubs))
    done = subprocess.run([sys.executable, "-m", "mypy.stubtest", module.__name__],
                          cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr


def test_the_stub_passes_mypy_strict(tmp_path):
    shutil.copy(STUB, tmp_path / "_varbo.pyi")
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                           "_varbo.pyi"], cwd=tmp_path, env=child_environ(),
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr


def test_every_registered_member_is_in_the_stub(stub_tree):
    missing = set(runtime_members()) - set(stub_members(stub_tree))
    assert not missing


def test_the_stub_holds_nothing_the_module_lacks(stub_tree):
    extra = set(stub_members(stub_tree)) - set(runtime_members())
    assert not extra


def test_module_docstring_is_the_modules(stub_tree):
    assert ast.get_docstring(stub_tree, clean=False) == _varbo.__doc__


def test_docstrings_are_the_modules_own(stub_tree):
    stub = stub_members(stub_tree)
    wrong = {}
    for name, member in runtime_members().items():
        _, doc = split_doc(member)
        if doc is None:
            # Undocumented at run time: the stub explains it in its own words.
            assert ast.get_docstring(stub[name], clean=False), name
            continue
        if ast.get_docstring(stub[name], clean=False) != doc:
            wrong[name] = (ast.get_docstring(stub[name], clean=False), doc)
    assert not wrong


def parse_signature(line):
    """The binding layer's signature line as an ast.arguments."""
    source = "def " + line.replace("::", ".") + ": pass"
    return ast.parse(source).body[0].args


def parameters(args):
    """[(name, kind, default)] with kind 'positional' or 'keyword' and
    default a Python value, Ellipsis for '...' and None when there is none."""
    plain = args.posonlyargs + args.args
    defaults = [None] * (len(plain) - len(args.defaults)) + list(args.defaults)
    result = []
    for i, (arg, default) in enumerate(zip(plain, defaults)):
        kind = "positional" if i < len(args.posonlyargs) else "keyword"
        value = None if default is None else ast.literal_eval(default)
        result.append((arg.arg, kind, value))
    return result


def test_signatures_match_the_binding_layers(stub_tree):
    stub = stub_members(stub_tree)
    checked = 0
    for name, member in runtime_members().items():
        signature, _ = split_doc(member)
        node = stub[name]
        if signature is None or not isinstance(node, ast.FunctionDef):
            continue
        runtime = parameters(parse_signature(signature))
        declared = parameters(node.args)
        assert [p[0] for p in declared] == [p[0] for p in runtime], name
        for (pname, kind, default), (_, rkind, rdefault) in zip(declared, runtime):
            # Unnamed arguments (arg0, arg1, ...) cannot be passed by keyword.
            if pname.startswith("arg") and pname[3:].isdigit():
                assert kind == "positional", (name, pname)
            elif pname != "self":
                assert kind == "keyword", (name, pname)
            assert (default is None) == (rdefault is None), (name, pname)
            if default is not None and default is not Ellipsis:
                assert default == rdefault, (name, pname)
        checked += 1
    assert checked > 50


def test_unnamed_arguments_are_refused_by_keyword():
    # What the stub's positional-only markers promise.
    with pytest.raises(TypeError):
        _varbo.Tree().discover(arg0="a", arg1=1.0, arg2={})
    with pytest.raises(TypeError):
        _varbo.is_virtual_node_(arg0=_varbo.Node())
