#!/usr/bin/env bash
# Builds varbo and installs it into a virtual environment, showing the
# compile's progress; run again, it reuses the build and takes seconds.
#
#   bash tools/setup.sh
#
# Environment: PYTHON, the interpreter to build for (default python3);
# VARBO_VENV, the virtual environment (default .venv, made when missing);
# CMAKE_BUILD_PARALLEL_LEVEL (default: the number of cores); VARBO_WERROR=ON
# makes compiler warnings errors (CI builds so); CMAKE_CXX_COMPILER_LAUNCHER
# (ccache, say) reaches CMake as it is.
#
# The build runs in the virtual environment itself (pip's
# --no-build-isolation), with the build requirements pyproject.toml lists
# installed there first: pip's usual isolated build would put them in a new
# temporary folder each time, and every compile would see new header paths
# and start again from nothing. The build folder is build/<wheel tag>/, one
# per Python version.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)

PYTHON=${PYTHON:-python3}
venv=${VARBO_VENV:-.venv}
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}

# Debian's own python3 makes virtual environments only with python3-venv.
if ! "$PYTHON" -c "import ensurepip, venv" >/dev/null 2>&1; then
    echo "setup: $PYTHON cannot make virtual environments; on Debian: apt-get install python3-venv" >&2
    exit 1
fi

# A virtual environment of another Python (or a broken one) is made again.
wanted=$("$PYTHON" -c 'import sys; print(sys.version)')
if [ ! -x "$venv/bin/python" ] || [ "$("$venv/bin/python" -c 'import sys; print(sys.version)' 2>/dev/null)" != "$wanted" ]; then
    echo "setup: making the virtual environment $venv"
    rm -rf "$venv"
    "$PYTHON" -m venv "$venv"
fi
vpy=$venv/bin/python
pip=("$vpy" -m pip --disable-pip-version-check)

echo "setup: installing the build requirements"
mapfile -t requires < <("$vpy" -c '
import tomllib
with open("pyproject.toml", "rb") as f:
    for r in tomllib.load(f)["build-system"]["requires"]: print(r)')
"${pip[@]}" install -q "${requires[@]}"
# CMake and Ninja, from PyPI only when the machine has none that will do.
mapfile -t tools < <("$vpy" -c '
from scikit_build_core.build import get_requires_for_build_wheel
for r in get_requires_for_build_wheel(): print(r)')
if [ ${#tools[@]} -gt 0 ]; then "${pip[@]}" install -q "${tools[@]}"; fi

echo "setup: compiling and installing varbo (about two minutes the first time on two cores)"
mkdir -p build
log=build/setup.log
# pip is verbose so that the compiler's progress ("[12/40] Building ...")
# reaches the filter below; the whole output goes to the log.
set +e
"${pip[@]}" install -v --no-build-isolation -Ccmake.define.VARBO_WERROR="${VARBO_WERROR:-OFF}" . 2>&1 | tee "$log" |
    grep --line-buffered -E '^\s*\[[0-9]+/[0-9]+\]|^\*\*\* |^(ERROR|error):' |
    sed -u -E 's/^\s*//; s/^(\[[0-9]+\/[0-9]+\] [A-Za-z ]+ )CXX object .*\/src\//\1/;
               s/CXX object CMakeFiles\/(_[a-z]+)\.dir\/Unity\/unity_([0-9]+)_cxx\.cxx\.o/\1 bindings, batch \2/'
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
    tail -n 40 "$log" >&2
    echo "setup: the build failed (status $status); full log: $log" >&2
    exit "$status"
fi
echo "setup: varbo installed into $venv in $(( $(date +%s) - start )) s; try: $venv/bin/varbo trace"
