"""Small programs that several recording tests trace: a leaf call,
recursion, an exception raised and caught. They are recorded under this
module's name (`named`), so tests that trace only their own module
(include=[__name__]) keep their own copies."""
from recorded import namer

named = namer(__name__)


def leaf():
    return 1


def rec(k):
    return 0 if k == 0 else 1 + rec(k - 1)


def fail():
    raise ValueError("expected")


def catcher():
    try:
        fail()
    except ValueError:
        leaf()
    return "caught"
