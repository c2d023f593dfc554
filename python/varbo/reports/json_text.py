"""A string as JSON text, as `json.dumps(text, ensure_ascii=False)` writes
it, by the json package's own encoder without loading the package: the
summary and the page write thousands of names."""

try:
    from _json import encode_basestring as quote
except ImportError:  # pragma: no cover (interpreters without the C helpers)
    from json.encoder import py_encode_basestring as quote

__all__ = ["quote"]
