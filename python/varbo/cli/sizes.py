"""Sizes and durations as people write them: ``512M``, ``4G``, ``10us``."""

__all__ = ["parse_size", "parse_duration"]

_SIZE_SUFFIXES = {
    "": 1,
    "B": 1,
    "K": 1 << 10,
    "KB": 1 << 10,
    "KIB": 1 << 10,
    "M": 1 << 20,
    "MB": 1 << 20,
    "MIB": 1 << 20,
    "G": 1 << 30,
    "GB": 1 << 30,
    "GIB": 1 << 30,
    "T": 1 << 40,
    "TB": 1 << 40,
    "TIB": 1 << 40,
}


def parse_size(text: str) -> float:
    """Bytes from ``123``, ``64K``, ``512M``, ``1.5G`` (powers of 1024), not
    yet checked for use; ValueError with a plain message otherwise."""
    s = text.strip().upper()
    number = s.rstrip("KMGTIB")
    suffix = s[len(number) :]
    try:
        value = float(number) * _SIZE_SUFFIXES[suffix]
    except (KeyError, ValueError):
        raise ValueError(f"not a size: {text!r} (write it as 512M, 4G, 65536, ...)") from None
    return value


# How many of each unit make a second; the longest suffixes first, so that
# "ms" is not read as "s".
_DURATION_UNITS = (("ns", 1e9), ("us", 1e6), ("µs", 1e6), ("ms", 1e3), ("s", 1.0))


def parse_duration(text: str, per_second: float = 1.0) -> float:
    """A duration written as ``500ns``, ``10us``, ``1ms`` or ``0.2s``, in
    the unit of which `per_second` make a second (seconds by default);
    ValueError with a plain message otherwise (a unit is required but for
    zero, so that no one guesses)."""
    s = text.strip().lower()
    if s.lstrip("+").replace(".", "", 1).strip("0") == "" and any(c == "0" for c in s):
        return 0.0  # zero needs no unit
    for suffix, in_second in _DURATION_UNITS:
        if s.endswith(suffix):
            try:
                # One rounding: 10us in ms is 0.01, not 10e-6 * 1e3.
                value = float(s[: -len(suffix)]) * per_second / in_second
            except ValueError:
                break
            if 0 <= value < float("inf"):
                return value
            break
    raise ValueError(f"not a duration: {text!r} (write it as 500ns, 10us, 1ms, 0.2s)")
