"""Reading node, tree and forest texts back into records."""
import subprocess
import sys

import pytest

import _varbo
from _varbo import ForestStats, Node, Tree

SEP = "\U0001F183"
LEAF = "[a,1.0,2.5,7$0#]"


def fields(n):
    return (n.name, n.start, n.end, n.nid, n.extra, len(n.nodes))


# ---------------------------------------------------------------- node texts


def test_leaf():
    n = _varbo.deserialize_node_("n1*" + LEAF)
    assert fields(n) == ("a", 1.0, 2.5, 7, {}, 0)


def test_nesting_and_order():
    n = _varbo.deserialize_node_("n1*[p,0.0,9.0,1$0#[c,1.0,2.0,2$0#[g,1.5,1.6,4$0#]][d,3.0,4.0,3$0#]]")
    assert [c.name for c in n.nodes] == ["c", "d"]
    assert n.nodes[0].nodes[0].nid == 4


def test_every_dictionary_is_new():
    n = _varbo.deserialize_node_("n1*[p,0,0,0$0#[c,0,0,0$0#][d,0,0,0$8#{'k': 1}]]")
    dicts = [n.extra, n.nodes[0].extra, n.nodes[1].extra]
    assert len({id(d) for d in dicts}) == 3
    assert dicts[2] == {"k": 1}


@pytest.mark.parametrize("prefix", ["n1*", "x1*", "n 1*", "n01*", "n1junk*"[:2] + "*"])
def test_form_letter_not_examined_and_version_read_with_stoi(prefix):
    assert _varbo.deserialize_node_(prefix + LEAF).name == "a"


@pytest.mark.parametrize("prefix, error, message", [
    ("n2*", ValueError, "version == 1"),
    ("n0*", ValueError, "version == 1"),
    ("n*", ValueError, "invalid stoi argument"),
    ("*", ValueError, "invalid stoi argument"),
    ("n99999999999*", IndexError, "stoi argument out of range"),
])
def test_version_check(prefix, error, message):
    with pytest.raises(error) as exc:
        _varbo.deserialize_node_(prefix + LEAF)
    assert str(exc.value) == message


@pytest.mark.parametrize("text", ["", "n1", "[a,1,2,3$0#]", "nul\0byte é"])
def test_text_without_star_is_refused_with_itself_as_message(text):
    with pytest.raises(ValueError) as exc:
        _varbo.deserialize_node_(text)
    assert str(exc.value) == text


@pytest.mark.parametrize("text", ["n1*", "n1*abc", "n1*]]", "n1*a,1,2,3$0#"])
def test_no_element_gives_none(text):
    assert _varbo.deserialize_node_(text) is None


def test_first_top_level_element_wins():
    assert _varbo.deserialize_node_("n1*[a,0,0,1$0#][b,0,0,2$0#]").nid == 1


def test_missing_final_bracket_and_surplus_bracket():
    n = _varbo.deserialize_node_("n1*[a,0,0,1$0#[b,0,0,2$0#")
    assert n.nodes[0].name == "b"
    n = _varbo.deserialize_node_("n1*]][a,0,0,1$0#]]]")
    assert fields(n) == ("a", 0.0, 0.0, 1, {}, 0)


def test_open_element_without_field_list_is_a_blank_node():
    n = _varbo.deserialize_node_("n1*[a,0,0,1$0#[]")
    assert fields(n.nodes[0]) == ("", 0.0, 0.0, 0, {}, 0)
    assert n.nodes[0].extra is not n.extra
    n = _varbo.deserialize_node_("n1*[")
    assert fields(n) == ("", 0.0, 0.0, 0, {}, 0)


def test_bytes_between_elements_join_next_field_list():
    n = _varbo.deserialize_node_("n1*pre[a,0,0,1$0#]x[b,0,0,2$0#]")
    assert n.name == "prea"


def test_further_fields_are_ignored():
    assert fields(_varbo.deserialize_node_("n1*[a,1,2,3,4,5$0#]"))[:4] == ("a", 1.0, 2.0, 3)


def test_tree_text_read_as_node_text_gives_root():
    t = Tree("t", {})
    t.discover("a", 1.0, {})
    t.finish("a", 2.0, {"k": 1})
    root = _varbo.deserialize_node_(_varbo.serialize_tree_(t))
    assert root.name == "None" and root.nodes[0].extra == {"k": 1}


@pytest.mark.parametrize("name", ["a[b", "a]b", "a$b", "a,b"])
def test_delimiters_in_names_do_not_read_back(name):
    n = Node("x", 1.0, 2.0)
    n.name = name
    try:
        back = _varbo.deserialize_node_(_varbo.serialize_node_(n))
    except (ValueError, IndexError):
        return
    assert back is None or back.name != name or back.nodes


def test_non_latin_names_pass_through():
    n = Node("名前 ü 😀 Ωμέγα", 1.0, 2.0, {"k": "v"})
    back = _varbo.deserialize_node_(_varbo.serialize_node_(n))
    assert fields(back) == fields(n)


@pytest.mark.parametrize("body, message", [
    ("[a,1,2$0#]", "node field list has fewer than four fields"),
    ("[$0#]", "node field list has fewer than four fields"),
    ("[a,1,2,3$0]", "missing '#' after a run length"),
    ("[a,1,2,3$", "missing '#' after a run length"),
    ("[a,1,2,3$-1#]", "negative run length"),
])
def test_malformed_field_lists(body, message):
    with pytest.raises(ValueError) as exc:
        _varbo.deserialize_node_("n1*" + body)
    assert str(exc.value) == message


def test_run_length_counts_characters():
    n = _varbo.deserialize_node_("n1*[a,0,0,0$10#{'a': 'é'}[b,0,0,0$11#{'😀': '名前'}]]")
    assert n.extra == {"a": "é"} and n.nodes[0].extra == {"😀": "名前"}


def test_run_length_zero_continues_right_after_hash():
    n = _varbo.deserialize_node_("n1*[a,0,0,0$0#[b,0,0,0$0#]]")
    assert n.nodes[0].name == "b"


def test_extra_text_skipped_not_scanned():
    extra = {"d": "[]$#,%*^", "n": "]]]"}
    n = _varbo.deserialize_node_(_varbo.serialize_node_(Node("a", 0.0, 0.0, extra)))
    assert n.extra == extra and not n.nodes


def test_run_length_past_end_takes_what_is_there(capfd):
    n = _varbo.deserialize_node_("n1*[a,0,0,0$50#{'k': 1}]")
    assert n.extra == {}  # "{'k': 1}]" is not a literal
    assert capfd.readouterr().out.startswith("warning: {'k': 1}], error: SyntaxError: ")
    n = _varbo.deserialize_node_("n1*[a,0,0,0$50#{'k': 1}")
    assert n.extra == {"k": 1}


# ---------------------------------------------------------------- extras and warnings


def test_unreadable_extra_warns_on_stdout_and_gives_empty_dict(capfd):
    n = _varbo.deserialize_node_("n1*[a,0,0,0$10#{'x': inf}[b,0,0,0$0#]]")
    assert n.extra == {} and n.nodes[0].name == "b"
    out = capfd.readouterr().out
    assert out.startswith("warning: {'x': inf}, error: ValueError: malformed node or string")
    assert out.endswith("\n") and out.count("\n") == 1


@pytest.mark.parametrize("extra", [{"x": float("inf")}, {"x": float("nan")}, {"o": object()}])
def test_non_literal_extra_round_trips_to_empty(capfd, extra):
    n = _varbo.deserialize_node_(_varbo.serialize_node_(Node("a", 0.0, 0.0, extra)))
    assert n.extra == {}
    assert capfd.readouterr().out.startswith(f"warning: {extra}, error: ")


@pytest.mark.parametrize("text, expected", [
    ("[('a', 1), ('b', 2)]", {"a": 1, "b": 2}),
    ("(('a', 1),)", {"a": 1}),
    ("{}", {}),
    ("{'a': 1, 'a': 2}", {"a": 2}),
])
def test_extra_that_is_not_a_dict_goes_through_dict(text, expected):
    n = _varbo.deserialize_node_(f"n1*[a,0,0,0${len(text)}#{text}]")
    assert n.extra == expected and type(n.extra) is dict


@pytest.mark.parametrize("text, error", [("[1, 2]", "TypeError"), ("5", "TypeError"), ("[(1, 2, 3)]", "ValueError")])
def test_extra_that_dict_refuses_warns(capfd, text, error):
    n = _varbo.deserialize_node_(f"n1*[a,0,0,0${len(text)}#{text}]")
    assert n.extra == {}
    assert capfd.readouterr().out.startswith(f"warning: {text}, error: {error}: ")


def test_warning_goes_to_native_stdout_not_sys_stdout():
    code = (
        "import io, sys, _varbo\n"
        "sys.stdout = io.StringIO()\n"
        "_varbo.deserialize_node_('n1*[a,0,0,0$3#bad]')\n"
        "sys.stderr.write(repr(sys.stdout.getvalue()))\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, timeout=60)
    assert done.returncode == 0
    assert done.stderr == b"''"
    assert done.stdout.startswith(b"warning: bad, error: ValueError: malformed node or string")


# ---------------------------------------------------------------- tree texts


def built_tree():
    t = Tree("t", {"who": "me"}, monotonic=False, zin_threshold=0.25)
    t.mode = 2
    t.discover("a", 1.0, {})
    t.finish("a", 2.5, {"k": 1})
    return t


def test_tree_round_trip_keeps_every_written_field():
    t = built_tree()
    back = _varbo.deserialize_tree_(_varbo.serialize_tree_(t))
    assert back == t
    assert (back.tid, back.mode, back.count, back.depth, back.extra) == ("t", 2, 1, 2, {"who": "me"})
    assert back.extra is not t.extra


def test_decoded_tree_root_is_virtual_and_stack_holds_another_root():
    back = _varbo.deserialize_tree_(_varbo.serialize_tree_(built_tree()))
    assert _varbo.is_virtual_node_(back.root)
    assert len(back.stk) == 1 and back.stk[0] is not back.root
    assert _varbo.is_virtual_node_(back.stk[0]) and not back.stk[0].nodes
    assert back.is_valid()


def test_empty_tree_text():
    t = _varbo.deserialize_tree_("")
    assert t == Tree(extra={}) and t.extra is not Tree().extra


@pytest.mark.parametrize("text", ["x1^,,0,0,1,1,1e-07,0#%n1*", "T1^", " t1^", "n1*[a,0,0,0$0#]"])
def test_tree_text_not_starting_with_t(text):
    with pytest.raises(ValueError) as exc:
        _varbo.deserialize_tree_(text)
    assert str(exc.value) == text


@pytest.mark.parametrize("text, error, message", [
    ("t2^,,0,0,1,1,1e-07,0#%n1*", ValueError, "version == 1"),
    ("t1^,,0,0,1,1,1e-07,0#%n2*[a,0,0,0$0#]", ValueError, "version == 1"),
    ("t1^,,0,0,1,1,1e-07,0#x%n1*", ValueError, "v2[1][run_len] == '%'"),
    ("t1^,,0,0,1,1,1e-07,8#{'k': 1}", IndexError, "invalid string position"),
    ("t1^,,0,0,1,1,1e-07,9#{'k': 1}%n1*", ValueError, "v2[1][run_len] == '%'"),
    ("t1^,,0,0,1,1,1e-07,80#{'k': 1}%n1*", IndexError, "invalid string position"),
    ("t1^,,0,0,1,1,1e-07,0#", IndexError, "invalid string position"),
    ("t1^,,0,0,1,1,1e-07,-2#%n1*", ValueError, "negative run length"),
    ("t1^,,0,0,1,1,1e-07,%n1*", ValueError, "missing '#' after a run length"),
    ("t1^,,0,0,1,1,1e-07", ValueError, "tree text has fewer than eight comma-separated fields"),
    ("t1^,,0", ValueError, "tree text has fewer than eight comma-separated fields"),
    ("t1", ValueError, "tree text has no '^' after its version"),
    ("t1,,0,0,1,1,1e-07,0#%n1*", ValueError, "tree text has no '^' after its version"),
    ("t", ValueError, "invalid stoi argument"),
    ("t1^,,x,0,1,1,1e-07,0#%n1*", ValueError, "invalid stoi argument"),
    ("t1^,,0,0,1,1,zz,0#%n1*", ValueError, "invalid stod argument"),
    ("t1^,,0,0,1,1,1e-07,0#%x", ValueError, "x"),
])
def test_malformed_tree_texts(text, error, message):
    with pytest.raises(error) as exc:
        _varbo.deserialize_tree_(text)
    assert str(exc.value) == message


def test_tree_text_with_missing_root_gives_tree_without_root():
    t = Tree(extra={})
    t.root = None
    text = _varbo.serialize_tree_(t)
    assert text.endswith("%n1*")
    back = _varbo.deserialize_tree_(text)
    assert back.root is None and back == t


def test_tid_with_caret_reads_back_cut():
    t = _varbo.deserialize_tree_(_varbo.serialize_tree_(Tree("a^b", {})))
    assert t.tid == "a"


def test_extra_of_tree_may_hold_every_delimiter():
    t = Tree("t", {"s": ",^%#*[]$"})
    assert _varbo.deserialize_tree_(_varbo.serialize_tree_(t)) == t


# ---------------------------------------------------------------- Tree.deserialize


def test_deserialize_into_existing_tree():
    source = built_tree()
    target = Tree("other", {"x": 1})
    target.discover("open", 5.0, {})
    stk = target.stk
    alias = target
    target.deserialize(_varbo.serialize_tree_(source))
    assert alias == source
    assert [n.name for n in target.stk] == [n.name for n in stk] == ["None", "open"]
    assert target.stk[1] is stk[1]


def test_deserialize_empty_text_changes_nothing():
    t = built_tree()
    before = _varbo.serialize_tree_(t)
    t.deserialize("")
    assert _varbo.serialize_tree_(t) == before


@pytest.mark.parametrize("text", [
    "t1^new,tag,1,2,3,1,0.5,0#%n2*[a,0,0,0$0#]",      # fails on the root's version
    "t1^new,tag,1,2,3,1,0.5,8#{'k': 1}",               # fails after the extra
    "t1^new,tag,1,2,3,1,zz,0#%n1*",                    # fails in the middle
    "t1^new,tag,1,2,3,1,0.5,0#%n1*[a,0,0,0$0#[b,x,0,0$0#]]",
])
def test_deserialize_is_all_or_nothing(text):
    t = built_tree()
    before = _varbo.serialize_tree_(t)
    root, extra = t.root, t.extra
    with pytest.raises((ValueError, IndexError)):
        t.deserialize(text)
    assert _varbo.serialize_tree_(t) == before
    assert t.root is root and t.extra is extra


def test_deserialize_refuses_non_str():
    t = Tree()
    for bad in (b"t1^", None, 5):
        with pytest.raises(TypeError):
            t.deserialize(bad)


def test_lone_surrogate_argument():
    with pytest.raises(UnicodeEncodeError):
        _varbo.deserialize_node_("n1*[a\ud800,0,0,0$0#]")


@pytest.mark.parametrize("fn", [_varbo.deserialize_node_, _varbo.deserialize_tree_, _varbo.deserialize_forest_])
def test_decoders_refuse_non_str(fn):
    for bad in (b"n1*", bytearray(b"x"), None, 1):
        with pytest.raises(TypeError):
            fn(bad)


# ---------------------------------------------------------------- forest texts


def forest_text(*fields):
    return "f1^" + SEP.join(fields)


def test_forest_round_trip_keeps_stored_time():
    f = ForestStats()
    f.init_time_us, f.nio_bytes_w, f.fast_fail, f.varbo_tpl = 1000, 77, True, "a\nb"
    back = _varbo.deserialize_forest_(_varbo.serialize_forest_(f))
    assert (back.init_time_us, back.nio_bytes_w, back.fast_fail, back.varbo_tpl) == (1000, 77, True, "a\nb")


def test_forest_form_letter_and_version_not_examined_and_extra_fields_ignored():
    f = _varbo.deserialize_forest_("zz9^" + SEP.join(["5"] * 8 + ["1", "0", "tpl", "1", "extra", "more"]))
    assert (f.init_time_us, f.enabled, f.attach_timestamp, f.varbo_tpl, f.fast_fail) == (5, True, False, "tpl", True)


def test_template_with_separator_reads_back_cut():
    f = ForestStats()
    f.varbo_tpl = f"a{SEP}7"
    back = _varbo.deserialize_forest_(_varbo.serialize_forest_(f))
    assert back.varbo_tpl == "a" and back.fast_fail is True
    f.varbo_tpl = f"a{SEP}b"
    with pytest.raises(ValueError, match="^invalid stoi argument$"):
        _varbo.deserialize_forest_(_varbo.serialize_forest_(f))


@pytest.mark.parametrize("text, message", [
    ("", "forest text has no '^'"),
    ("f1", "forest text has no '^'"),
    ("f1^", "forest text has fewer than twelve fields"),
    (forest_text(*["0"] * 11), "forest text has fewer than twelve fields"),
    (forest_text(*["0"] * 3), "forest text has fewer than twelve fields"),
])
def test_malformed_forest_texts(text, message):
    with pytest.raises(ValueError) as exc:
        _varbo.deserialize_forest_(text)
    assert str(exc.value) == message


def test_forest_trailing_separator_gives_empty_twelfth_field():
    with pytest.raises(ValueError, match="^invalid stoi argument$"):
        _varbo.deserialize_forest_(forest_text(*["0"] * 11) + SEP)


# ---------------------------------------------------------------- the fallback reader


def test_texts_read_natively_do_not_need_ast(monkeypatch):
    monkeypatch.setitem(sys.modules, "ast", None)
    assert _varbo.deserialize_node_("n1*[a,0,0,0$8#{'k': 1}]").extra == {"k": 1}
    with pytest.raises(ImportError):
        _varbo.deserialize_node_("n1*[a,0,0,0$10#{'k': 0o1}]")


def test_interrupt_during_literal_eval_propagates(monkeypatch):
    import ast

    def interrupted(text):
        raise KeyboardInterrupt

    monkeypatch.setattr(ast, "literal_eval", interrupted)
    with pytest.raises(KeyboardInterrupt):
        _varbo.deserialize_node_("n1*[a,0,0,0$10#{'k': 0o1}]")


@pytest.mark.parametrize("error, line", [
    (ValueError(""), "ValueError: <EMPTY MESSAGE>"),
    (LookupError("é\ud800"), "LookupError: é\\ud800"),
])
def test_warning_describes_the_error(monkeypatch, capfd, error, line):
    import ast

    def failing(text):
        raise error

    monkeypatch.setattr(ast, "literal_eval", failing)
    assert _varbo.deserialize_node_("n1*[a,0,0,0$10#{'k': 0o1}]").extra == {}
    assert capfd.readouterr().out == f"warning: {{'k': 0o1}}, error: {line}\n"
