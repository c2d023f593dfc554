"""Which functions are the import machinery: what runs between an import
statement (or `importlib.import_module`) and the imported module's own code.
The flame graph page folds these frames, and everything they run, into one
"[imports]" bar per caller, so that a program's own work is what shows first."""

from __future__ import annotations

__all__ = ["IMPORT_MODULES", "is_import_machinery"]

#: Modules whose functions are the import machinery. The frozen copies are
#: reported under the importlib names, but older tree files hold the
#: frozen names. importlib.metadata and importlib.resources are left out:
#: they read files and import nothing.
IMPORT_MODULES = frozenset(
    {
        "importlib",
        "importlib._bootstrap",
        "importlib._bootstrap_external",
        "_frozen_importlib",
        "_frozen_importlib_external",
        "importlib.util",
        "importlib.machinery",
        "importlib.abc",
        "importlib._abc",
        "zipimport",
    }
)


def is_import_machinery(name: str) -> bool:
    """Whether `name` ("module:qualified_name") is a function of the import
    machinery."""
    return name.partition(":")[0] in IMPORT_MODULES
