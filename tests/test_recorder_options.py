"""The options of a recording as one value: what `validate` takes and
refuses (and says), and the packed form that carries them across the exec
into the traced program, read back field for field."""
import pytest

from varbo import Tracer, iter_nodes
from varbo.recording import (
    DEFAULT_MAX_MEMORY,
    BadOption,
    RecorderOptions,
    most_max_memory,
    unpack,
)
from varbo_cli import varbo

LEAST = "less than 1 MiB, the least budget"
MACHINE = f"more than this machine's {most_max_memory() / (1 << 30):.1f} GiB of memory"


@pytest.mark.parametrize("fields", [
    {},
    {"unit": "ns", "mode": -(2**31)},
    {"unit": "ms", "mode": 2**31 - 1, "zin_threshold": 0.0},
    {"max_memory": 1 << 20},
    {"max_memory": most_max_memory()},
    {"max_depth": 1, "include": "myapp", "exclude": ["toolz.*", "x"]},
    {"max_depth": 2**32 - 1, "skip_imports": True, "cpu": True, "builtins": True},
    {"max_paths": 1},
    {"max_paths": 2**31 - 1},
], ids=repr)
def test_validate_takes_the_values_the_recorder_takes(fields):
    options = RecorderOptions(**fields)
    assert options.validate() is options


@pytest.mark.parametrize("fields, error, message", [
    ({"unit": "min"}, BadOption, "unit must be one of s, ms, us, ns, not 'min'"),
    ({"mode": True}, TypeError, "mode must be an int, not bool"),
    ({"mode": "1"}, TypeError, "mode must be an int, not str"),
    ({"mode": 2**31}, BadOption, f"mode must fit in 32 bits, not {2**31}"),
    ({"mode": -(2**31) - 1}, BadOption, f"mode must fit in 32 bits, not {-(2**31) - 1}"),
    ({"max_memory": 1.5e9}, TypeError, "max_memory must be a number of bytes, not float"),
    ({"max_memory": "1G"}, TypeError, "max_memory must be a number of bytes, not str"),
    ({"max_memory": 0}, BadOption, f"max_memory of 0 bytes is {LEAST}"),
    ({"max_memory": (1 << 20) - 1}, BadOption, f"max_memory of {(1 << 20) - 1} bytes is {LEAST}"),
    ({"max_memory": 1 << 62}, BadOption, f"max_memory of {1 << 62} bytes is {MACHINE}"),
    ({"max_depth": 1.0}, TypeError, "max_depth must be an int or None, not float"),
    ({"max_depth": 0}, BadOption, "max_depth must be at least 1, not 0"),
    ({"max_depth": 2**32}, BadOption, f"max_depth must be at least 1, not {2**32}"),
    ({"max_paths": 1e6}, TypeError, "max_paths must be an int or None, not float"),
    ({"max_paths": 0}, BadOption, f"max_paths must be from 1 to {2**31 - 1}, not 0"),
    ({"max_paths": 2**31}, BadOption, f"max_paths must be from 1 to {2**31 - 1}, not {2**31}"),
])
def test_validate_refuses_with_the_recorders_messages(fields, error, message):
    with pytest.raises(error) as refused:
        RecorderOptions(**fields).validate()
    assert str(refused.value) == message
    # Tracer checks through the same place and says the same.
    with pytest.raises(error) as through_tracer:
        Tracer(**fields)
    assert str(through_tracer.value) == message


def test_a_refusal_names_the_option_and_what_is_wrong():
    with pytest.raises(BadOption) as refused:
        RecorderOptions(max_memory=5).validate()
    assert (refused.value.name, refused.value.reason) == ("max_memory", LEAST)


@pytest.mark.parametrize("field, value, message", [
    ("include", [""], "include takes module name patterns (non-empty strings), not ''"),
    ("exclude", ["ok", 3], "exclude takes module name patterns (non-empty strings), not 3"),
    ("colour", 1, "RecorderOptions has no option 'colour'"),
])
def test_options_that_cannot_be_made(field, value, message):
    with pytest.raises(TypeError) as refused:
        RecorderOptions(**{field: value})
    assert str(refused.value) == message


@pytest.mark.parametrize("fields", [
    {},
    {"unit": "us", "mode": 3, "zin_threshold": 1e-7 * 1e9, "builtins": True},
    {"max_memory": 3 << 30, "spill_dir": "/tmp/a b=c", "keep_raw_events": True},
    {"include": ("app", "toolz.*"), "exclude": ("app.tests",), "max_depth": 7},
    {"skip_imports": True, "cpu": True, "zin_threshold": 0.0},
    {"output_dir": "/out/é", "display_dir": "../out", "top": 0, "svg": False, "vtree": True},
    {"children": False, "lock_fd": 0, "made_folder": True, "run": "12-ab"},
    {"exports": (("pstats", "/p/x=1.prof"), ("speedscope", "/s.json")), "staging": "/o/.s"},
    {"earlier": "/o/.old", "startup": "/site/startup"},
], ids=repr)
def test_packed_options_read_back_the_same(fields):
    options = RecorderOptions(**fields)
    packed = options.pack()
    assert isinstance(packed, str) and "\n" not in packed
    back = unpack(packed)
    assert back == options
    assert back.fields() == options.fields()
    # Each value keeps its type across, not only its text.
    assert [type(v) for v in back.fields().values()] == [
        type(v) for v in options.fields().values()
    ]


def test_unpacking_nothing_gives_the_defaults():
    assert unpack("") == RecorderOptions()
    assert RecorderOptions().max_memory == DEFAULT_MAX_MEMORY


def test_options_are_not_changed_in_place():
    options = RecorderOptions(cpu=True)
    with pytest.raises(AttributeError):
        options.cpu = False  # type: ignore[misc]
    changed = options.replace(cpu=False, max_memory=64 << 20)
    assert (options.cpu, changed.cpu, changed.max_memory) == (True, False, 64 << 20)
    assert options != changed and options == RecorderOptions(cpu=True)


def leaf(i):
    return i


def test_a_tracer_takes_the_options_whole(tmp_path):
    options = RecorderOptions(mode=1, max_memory=64 << 20, spill_dir=str(tmp_path), cpu=True)
    tracer = Tracer(options=options)
    assert (tracer.options, tracer.mode, tracer.max_memory) == (options, 1, 64 << 20)
    with tracer:
        for i in range(3):
            leaf(i)
    [tree] = tracer.trees
    names = [node.name for node, _ in iter_nodes(tree)]
    assert names.count(f"{__name__}:leaf") == 3
    assert tracer.profile().cpu  # the options reached the recorder whole


def test_a_tracer_takes_options_or_keywords_not_both():
    with pytest.raises(TypeError, match="options or its keyword arguments, not both"):
        Tracer(cpu=True, options=RecorderOptions())


def test_the_tracers_keywords_make_the_same_options(tmp_path):
    tracer = Tracer("ms", 1, None, True, 2 << 20, tmp_path, ["a"], ["b"], 3, True, True)
    assert tracer.options == RecorderOptions(
        unit="ms", mode=1, builtins=True, max_memory=2 << 20, spill_dir=str(tmp_path),
        include=("a",), exclude=("b",), max_depth=3, skip_imports=True, cpu=True)


@pytest.mark.parametrize("argv, message", [
    (["--mode", str(2**31)], "--mode must fit in 32 bits"),
    (["--mode", str(-(2**31) - 1)], "--mode must fit in 32 bits"),
    (["--max-memory", "1023K"], f"argument --max-memory: not a usable size: '1023K' ({LEAST})"),
])
def test_the_command_line_says_what_validate_refused(tmp_path, argv, message):
    done = varbo(["trace", *argv, "-o", "o"], tmp_path)
    assert done.returncode == 2
    assert done.stderr.endswith(f"varbo trace: error: {message}\n")
    assert not (tmp_path / "o").exists()
