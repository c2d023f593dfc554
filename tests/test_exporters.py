"""Chrome Trace Event JSON and folded stacks, written while walking a tree."""
import contextlib
import io
import json
import math

import pytest

import _varbo
from varbo import Tracer, total_span, write_chrome_trace, write_folded


def build(events, tid="t", unit=None, mode=1):
    """A tree from ('+', name, value) / ('-', name, value) events."""
    tree = _varbo.Tree(tid, {"unit": unit} if unit else {})
    tree.mode = mode
    for kind, name, value in events:
        (tree.discover if kind == "+" else tree.finish)(name, value, {})
    return tree


def request_tree(tid="req", unit=None):
    # request 0..10 { parse 1..2, db 3..8 { query 4..6, query 6..7 }, render 8..9.5 }
    return build([("+", "request", 0.0), ("+", "parse", 1.0), ("-", "parse", 2.0),
                  ("+", "db", 3.0), ("+", "query", 4.0), ("-", "query", 6.0),
                  ("+", "query", 6.0), ("-", "query", 7.0), ("-", "db", 8.0),
                  ("+", "render", 8.0), ("-", "render", 9.5), ("-", "request", 10.0)],
                 tid=tid, unit=unit)


def strict_loads(text):
    def refuse(constant):
        raise ValueError(f"not JSON: {constant}")
    return json.loads(text, parse_constant=refuse)


def chrome(trees, **options):
    out = io.StringIO()
    written = write_chrome_trace(trees, out, **options)
    return strict_loads(out.getvalue()), written


def folded(trees, **options):
    out = io.StringIO()
    total = write_folded(trees, out, **options)
    lines = out.getvalue().splitlines()
    return lines, total


def complete_events(doc):
    return [e for e in doc["traceEvents"] if e["ph"] == "X"]


class TestChrome:
    def test_complete_events_in_microseconds(self):
        doc, written = chrome([request_tree()])
        events = complete_events(doc)
        assert written == len(events) == 6
        assert [(e["name"], e["ts"], e["dur"]) for e in events] == [
            ("request", 0.0, 1e7), ("parse", 1e6, 1e6), ("db", 3e6, 5e6),
            ("query", 4e6, 2e6), ("query", 6e6, 1e6), ("render", 8e6, 1.5e6)]
        assert {(e["pid"], e["tid"]) for e in events} == {(1, 1)}

    def test_one_tid_per_tree_named_by_metadata(self):
        doc, _ = chrome([request_tree("first"), request_tree("second")])
        names = {e["tid"]: e["args"]["name"] for e in doc["traceEvents"]
                 if e["ph"] == "M" and e["name"] == "thread_name"}
        assert names == {1: "first", 2: "second"}
        assert sorted({e["tid"] for e in complete_events(doc)}) == [1, 2]

    @pytest.mark.parametrize("unit, factor", [("s", 1e6), ("ms", 1e3), ("us", 1.0), ("ns", 1e-3)])
    def test_the_trees_unit_is_converted(self, unit, factor):
        doc, _ = chrome([request_tree(unit=unit)])
        first = complete_events(doc)[0]
        assert first["dur"] == pytest.approx(10.0 * factor)

    def test_a_unit_given_overrides_the_trees(self):
        doc, _ = chrome([request_tree(unit="ns")], unit="ms")
        assert complete_events(doc)[0]["dur"] == pytest.approx(1e4)

    def test_extras_become_args_whatever_they_hold(self):
        tree = _varbo.Tree()
        tree.add_node(_varbo.Node("plain", 0.0, 1.0, {"rows": 3, "sql": 'say "hi"'}))
        tree.add_node(_varbo.Node("odd", 1.0, 2.0, {(1, 2): b"\x00", "x": math.nan}))
        tree.add_node(_varbo.Node("none", 2.0, 3.0, {}))
        doc, _ = chrome([tree])
        events = {e["name"]: e for e in complete_events(doc)}
        assert events["plain"]["args"] == {"rows": 3, "sql": 'say "hi"'}
        assert "(1, 2)" in events["odd"]["args"]["extra"]
        assert "args" not in events["none"]

    def test_names_of_any_text_stay_valid_json(self):
        tree = _varbo.Tree('thread "x"\n')
        for name in ['quote"d', "back\\slash", "new\nline", "snow ☃", "tab\t"]:
            tree.add_node(_varbo.Node(name, 0.0, 1.0))
        doc, _ = chrome([tree])
        assert [e["name"] for e in complete_events(doc)] == [
            'quote"d', "back\\slash", "new\nline", "snow ☃", "tab\t"]

    def test_intervals_without_finite_values_or_with_negative_spans_are_left_out(self):
        tree = _varbo.Tree()
        virtual = _varbo.create_virtual_node_()
        virtual.append(_varbo.Node("inside", 1.0, 2.0))
        tree.add_node(_varbo.Node("open", 0.0, math.inf))
        tree.root.append(virtual)
        tree.add_node(_varbo.Node("ok", 3.0, 4.0))
        backwards = _varbo.Node("backwards", 5.0, 6.0)
        backwards.end = 4.0
        tree.root.append(backwards)
        doc, written = chrome([tree])
        assert [e["name"] for e in complete_events(doc)] == ["inside", "ok"]
        assert written == 2

    @pytest.mark.parametrize("make", [
        lambda: _varbo.Tree(),
        lambda: _varbo.create_tmp_tree(),
    ])
    def test_an_empty_tree_gives_a_valid_document(self, make):
        doc, written = chrome([make()])
        assert written == 0 and complete_events(doc) == []

    def test_a_tree_without_root_or_with_an_ordinary_root(self):
        rootless = _varbo.Tree()
        rootless.root = None
        plain = _varbo.Tree()
        plain.root = _varbo.Node("top", 0.0, 2.0)
        plain.root.append(_varbo.Node("kid", 0.5, 1.0))
        doc, _ = chrome([rootless, plain])
        assert [(e["name"], e["tid"]) for e in complete_events(doc)] == [("top", 2), ("kid", 2)]

    def test_no_trees(self):
        doc, written = chrome([])
        assert written == 0 and {e["ph"] for e in doc["traceEvents"]} == {"M"}

    def test_times_start_at_the_earliest_interval_with_three_decimals_at_most(self):
        tree = _varbo.Tree()
        tree.add_node(_varbo.Node("late", 10000.25, 10000.5))
        tree.root.nodes = [_varbo.Node("early", 9999.123456789123, 10000.0)] + tree.root.nodes
        doc, _ = chrome([tree])
        events = {e["name"]: e for e in complete_events(doc)}
        assert events["early"]["ts"] == 0
        assert events["late"]["ts"] == 1126543.211
        assert events["early"]["dur"] == 876543.211
        assert doc["otherData"]["clock"] and doc["otherData"]["recorded_unit"] == "s"


class TestFolded:
    def test_self_times_of_each_stack(self):
        lines, total = folded([request_tree()])
        assert lines == [             # one line per distinct stack
            "request 2500000",          # 10 - (1 + 5 + 1.5)
            "request;parse 1000000",
            "request;db 2000000",       # 5 - (2 + 1)
            "request;db;query 3000000",  # 2 + 1
            "request;render 1500000",
        ]
        assert total == 10_000_000

    def test_weights_add_up_to_the_total_span_of_the_top_level_intervals(self):
        def work():
            sorted(range(2000), key=lambda v: -v)
            json.loads(json.dumps({"k": list(range(50))}, indent=1))

        with Tracer(mode=1) as tracer:
            work()
            work()
        lines, total = folded(tracer.trees)
        weights = [int(line.rsplit(" ", 1)[1]) for line in lines]
        assert sum(weights) == total
        expected = sum(total_span(t) for t in tracer.trees) * 1e6
        assert abs(total - expected) <= 1
        assert all(w > 0 for w in weights)

    def test_rounding_never_drifts(self):
        # 3000 intervals of 0.4 microseconds: rounding each would give 0.
        tree = _varbo.Tree("t", {"unit": "us"})
        for i in range(3000):
            tree.add_node(_varbo.Node("tiny", i * 1.0, i * 1.0 + 0.4))
        lines, total = folded([tree])
        assert total == 1200
        assert sum(int(line.split(" ")[1]) for line in lines) == 1200

    def test_separators_in_names_are_replaced(self):
        tree = _varbo.Tree()
        node = _varbo.Node("a", 0.0, 1.0)
        node.name = "semi;colon"
        tree.add_node(node)
        tree.add_node(_varbo.Node("new\nline", 1.0, 2.0))
        lines, _ = folded([tree])
        assert lines == ["semi,colon 1000000", "new line 1000000"]

    def test_children_reaching_past_their_parent_give_no_negative_weight(self):
        tree = _varbo.Tree()
        parent = _varbo.Node("parent", 0.0, 1.0)
        parent.append(_varbo.Node("long", 0.0, 3.0))
        tree.add_node(parent)
        lines, _ = folded([tree])
        assert lines == ["parent;long 3000000"]

    def test_virtual_nodes_inside_a_tree_add_no_weight_of_their_own(self):
        tree = _varbo.Tree()
        virtual = _varbo.create_virtual_node_()
        virtual.append(_varbo.Node("inside", 1.0, 2.0))
        tree.root.append(virtual)
        lines, _ = folded([tree])
        assert lines == ["None;inside 1000000"]


class Recorder(io.StringIO):
    """A stream that remembers its largest single write."""
    largest = 0

    def write(self, text):
        self.largest = max(self.largest, len(text))
        return super().write(text)


def wide_tree(count):
    tree = _varbo.Tree("wide")
    tree.discover("top", 0.0, {})
    for i in range(count):
        tree.discover("call", float(i), {})
        tree.finish("call", i + 0.5, {})
    tree.finish("top", float(count), {})
    return tree


def test_the_chrome_writer_streams_in_blocks():
    out = Recorder()
    write_chrome_trace([wide_tree(20_000)], out)
    assert len(out.getvalue()) > 300_000
    assert out.largest <= 1 << 16


def deep_chain(depth):
    """A chain of nested calls; only the innermost has self time."""
    tree = _varbo.Tree("deep", {}, True, depth + 8)
    for _ in range(depth):
        tree.discover("f", 0.0, {})
    for _ in range(depth):
        tree.finish("f", 1.0, {})
    return tree


def test_trees_far_deeper_than_the_recursion_limit():
    depth = 200_000
    tree = deep_chain(depth)
    out = io.StringIO()
    assert write_chrome_trace([tree], out) == depth
    assert len(complete_events(strict_loads(out.getvalue()))) == depth
    lines, total = folded([tree], max_depth=depth)
    assert total == 1_000_000
    assert lines == [";".join(["f"] * depth) + " 1000000"]
    lines, _ = folded([tree])  # cut at 512 frames by default
    [line] = lines
    assert line.startswith(";".join(["f"] * 511) + ";[") and line.endswith(" frames cut] 1000000")



class Counted(io.TextIOWrapper):
    """A text file that counts the writes that go through Python."""
    writes = 0

    def write(self, text):
        self.writes += 1
        return super().write(text)


def closed(stream):
    stream.close()
    return stream


class TestWhereTheChromeTraceGoes:
    """A real file takes the native writer's bytes through its descriptor;
    a stream without one, or encoding otherwise than UTF-8, gets them copied."""

    @pytest.mark.parametrize("encoding, through_python", [("utf-8", False), ("latin-1", True)])
    def test_a_real_file_gets_what_a_string_stream_gets(self, tmp_path, encoding, through_python):
        trees = [request_tree(), build([("+", "café", 0.0), ("-", "café", 1.0)], tid="ü")]
        expected = io.StringIO()
        write_chrome_trace(trees, expected)
        text = expected.getvalue()
        assert '"café"' in text and '"ü"' in text
        path = tmp_path / "trace.json"
        with Counted(open(path, "wb"), encoding=encoding) as out:
            out.write("before ")  # still in the stream's buffer: lands first
            assert write_chrome_trace(trees, out) == 7
            out.write(" after")
            assert (out.writes > 2) == through_python
        assert path.read_bytes() == ("before " + text + " after").encode(encoding)

    def test_a_real_file_takes_block_after_block(self, tmp_path):
        tree = wide_tree(100_000)  # several MB: the native writer's blocks go out as it writes
        expected = io.StringIO()
        write_chrome_trace([tree], expected)
        with open(tmp_path / "wide.json", "w", encoding="utf-8") as out:
            assert write_chrome_trace([tree], out) == 100_001
        assert (tmp_path / "wide.json").read_text(encoding="utf-8") == expected.getvalue()
        assert len(expected.getvalue()) > 4 << 20

    @pytest.mark.parametrize("make_out, error, message", [
        (lambda tmp: io.StringIO(), None, None),
        (lambda tmp: open("/dev/full", "w", encoding="utf-8"), OSError, "No space left on device"),
        (lambda tmp: closed(io.StringIO()), ValueError, "closed file"),
        (lambda tmp: closed(open(tmp / "t.json", "w", encoding="utf-8")), ValueError, "closed file"),
    ], ids=["string stream", "full device", "closed string stream", "closed file"])
    def test_no_copy_is_left_behind(self, tmp_path, monkeypatch, make_out, error, message):
        import tempfile
        copies = tmp_path / "copies"
        copies.mkdir()
        monkeypatch.setattr(tempfile, "tempdir", str(copies))
        with contextlib.closing(make_out(tmp_path)) as out:
            if error is None:
                write_chrome_trace([request_tree()], out)
                assert complete_events(strict_loads(out.getvalue()))
            else:
                with pytest.raises(error, match=message):
                    write_chrome_trace([request_tree()], out)
        assert list(copies.iterdir()) == []
        assert not (tmp_path / "t.json").exists() or (tmp_path / "t.json").read_bytes() == b""
