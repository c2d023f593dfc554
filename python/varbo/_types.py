"""Type aliases shared by the package's annotations (read by type checkers
only: nothing imports this module at run time)."""

import os
from typing import TypeAlias

# A file system path as the package's functions take it.
StrPath: TypeAlias = str | os.PathLike[str]
