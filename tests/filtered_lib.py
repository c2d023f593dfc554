"""A module for the filter tests to leave out or keep by its name: each
function calls back into the caller's code, raises or yields, so that the
calls around a filtered one can be checked."""


def call(fn, *args):
    return fn(*args)


def twice(fn):
    return fn() + fn()


def fail():
    raise KeyError("from the library")


def fail_through(fn):
    fn()
    fail()


def produce(fn, k):
    for i in range(k):
        fn()
        yield i


def deep(k, fn):
    return fn() if k == 0 else deep(k - 1, fn)
