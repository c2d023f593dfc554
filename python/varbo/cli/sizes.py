"""Sizes and durations as people write them: ``512M``, ``4G``, ``10us``."""

__all__ = ["parse_size"]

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


def parse_size(text: str) -> int:
    """Bytes from ``123``, ``64K``, ``512M``, ``1.5G`` (powers of 1024);
    ValueError with a plain message otherwise."""
    s = text.strip().upper()
    number = s.rstrip("KMGTIB")
    suffix = s[len(number) :]
    try:
        value = float(number) * _SIZE_SUFFIXES[suffix]
    except (KeyError, ValueError):
        raise ValueError(f"not a size: {text!r} (write it as 512M, 4G, 65536, ...)") from None
    if not 1 <= value < 1 << 62:
        raise ValueError(f"not a usable size: {text!r}")
    return int(value)
