"""zeph_transform / zeph_recover of a 1 KiB text vs the route as described.

The described route compiles four std::regex patterns per call (built here
from bench/zeph_described.cpp); a pure-Python rendering of it is shown too."""
import base64
import importlib
import pathlib
import random
import re
import subprocess
import sys
import sysconfig

import _varbo

from common import HERE, best_of, ratio, report

CALLS = 2_000
TABLE = [("0", "\U0001F300"), ("==", "\U0001F319"), ("Q", "\U0001F525"), ("g", "\U0001F680")]


def described_module():
    """Builds (once) and imports the std::regex route."""
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    target = HERE / ("_zeph_described" + suffix)
    engine = HERE.parent / "src" / "engine"  # the include root of zeph/base64.h
    sources = [HERE / "zeph_described.cpp", engine / "zeph" / "base64.cpp"]
    if not target.exists() or any(target.stat().st_mtime < s.stat().st_mtime for s in sources):
        import pybind11

        cmd = ["c++", "-O3", "-DNDEBUG", "-std=c++17", "-shared", "-fPIC",
               "-fvisibility=hidden", "-I" + pybind11.get_include(),
               "-I" + sysconfig.get_paths()["include"], "-I" + str(engine),
               *map(str, sources), "-o", str(target)]
        subprocess.run(cmd, check=True)
    if str(HERE) not in sys.path:
        sys.path.insert(0, str(HERE))
    return importlib.import_module("_zeph_described")


def pure_transform(text):
    """The described steps in Python, recompiling each pattern per call."""
    e = base64.b64encode(text.encode()).decode("ascii")
    k = len(e) // 3
    r = (e[k:] + e[:k]).swapcase()
    for key, value in TABLE:
        re.purge()
        r = re.sub(key, value, r)
    return r


def pure_recover(text):
    for key, value in TABLE:
        re.purge()
        text = re.sub(value, key, text)
    text = "".join(c.swapcase() if c.isascii() else c for c in text)
    n = len(text)
    k = n - n // 3
    text = text[k:] + text[:k]
    return base64.b64decode(text).decode() if n % 4 == 0 else ""


def loop(fn, arg):
    def body():
        for _ in range(CALLS):
            fn(arg)
    return body


def run():
    described = described_module()
    rng = random.Random(7)
    plain = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ0123456789.,;")
                    for _ in range(1024))
    scrambled = _varbo.zeph_transform(plain)
    for transform in (described.zeph_transform, pure_transform):
        assert transform(plain) == scrambled, "the routes disagree"
    for recover in (_varbo.zeph_recover, described.zeph_recover, pure_recover):
        assert recover(scrambled) == plain, "a route does not recover the text"

    for name, native, slow, pure, arg in (
            ("zeph_transform", _varbo.zeph_transform, described.zeph_transform,
             pure_transform, plain),
            ("zeph_recover", _varbo.zeph_recover, described.zeph_recover,
             pure_recover, scrambled)):
        n = report(f"_varbo.{name}, 1 KiB", best_of(loop(native, arg)), CALLS)
        d = report(f"described route (std::regex), 1 KiB", best_of(loop(slow, arg)), CALLS)
        p = report(f"described route (pure Python), 1 KiB", best_of(loop(pure, arg)), CALLS)
        ratio(f"described std::regex / _varbo ({name})", d, n, ">= 5")
        ratio(f"described pure Python / _varbo ({name})", p, n)
