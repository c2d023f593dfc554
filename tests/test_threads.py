"""Several Python threads building their own trees while sharing the uuid
pool: no crash, every tree as if built alone, every identifier distinct."""
import subprocess
import sys
import textwrap

THREADS = 6
UUIDS_PER_THREAD = 40_000  # 240,000 in all: the 102,400-entry pool refills under contention

SCRIPT = textwrap.dedent(f"""
    import pickle, sys, threading
    import _varbo

    sys.setswitchinterval(1e-5)  # switch threads as often as the interpreter allows
    THREADS, UUIDS = {THREADS}, {UUIDS_PER_THREAD}
    start = threading.Barrier(THREADS)
    ids = [None] * THREADS
    texts = [None] * THREADS
    errors = []

    def build(k):
        t = _varbo.Tree(f"t{{k}}", {{"thread": k}})
        for i in range(300):
            t.discover("req", float(i), {{"i": i}})
            t.discover("db", i + 0.25, {{}})
            t.finish("db", i + 0.5, {{"rows": k}})
            t.add_node(_varbo.Node("io", i + 0.5, i + 0.75))
            t.finish("req", i + 1.0, {{"thread": k}})
        return t

    def work(k):
        try:
            start.wait()
            mine = []
            t = build(k)
            for i in range(UUIDS):
                mine.append(_varbo.uuid())
                if i % 4000 == 0:
                    text = _varbo.serialize_tree_(t)
                    assert _varbo.deserialize_tree_(text) == t
                    assert pickle.loads(pickle.dumps(t)) == t
                    t.to_dot_string()
            ids[k] = mine
            texts[k] = _varbo.serialize_tree_(t)
        except BaseException as e:
            errors.append(repr(e))

    threads = [threading.Thread(target=work, args=(k,)) for k in range(THREADS)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert not errors, errors
    every = [i for mine in ids for i in mine]
    assert len(every) == THREADS * UUIDS
    assert len(set(every)) == len(every), "identifiers repeated"
    prefix = every[0][:-16]
    assert all(i.startswith(prefix) and len(i) == len(prefix) + 16 and i[-16:].isalnum()
               for i in every)
    for k in range(THREADS):
        assert texts[k] == _varbo.serialize_tree_(build(k)), k
    print("ok")
""")


def test_threads_share_the_uuid_pool_and_build_their_own_trees():
    proc = subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True,
                          timeout=900)
    assert proc.returncode == 0, (proc.returncode, proc.stderr[-3000:])
    assert proc.stdout == "ok\n"
