#!/usr/bin/env bash
# Runs the test suite the way CI does, against the installed package:
#   1. installs Graphviz (the DOT tests parse output with `dot`) unless `dot`
#      is already on PATH;
#   2. builds an sdist and a wheel from it with `python -m build`;
#   3. installs the wheel with its test extras into a fresh virtual
#      environment;
#   4. runs pytest with that environment's interpreter, so the tests import the
#      installed `_varbo` and `varbo`, not the source tree.
# Arguments are passed to pytest. Work files go under build/test-run/.
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON=${PYTHON:-$(command -v python3 || command -v python)}
WORK=build/test-run

if ! command -v dot >/dev/null 2>&1; then
    echo "== installing Graphviz"
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null 2>&1 || { echo "Graphviz is missing and this user cannot install it: run as root or install the Debian package graphviz" >&2; exit 1; }
        SUDO=sudo
    fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends graphviz >/dev/null
    command -v dot >/dev/null 2>&1 || { echo "Graphviz installation did not provide dot" >&2; exit 1; }
fi

rm -rf "$WORK"
mkdir -p "$WORK"

echo "== building the sdist and the wheel"
"$PYTHON" -m venv "$WORK/tools"
"$WORK/tools/bin/python" -m pip install -q --disable-pip-version-check "build==1.6.1"
"$WORK/tools/bin/python" -m build --outdir "$WORK/dist" . >"$WORK/build.log" 2>&1 || {
    tail -n 60 "$WORK/build.log" >&2; echo "the build failed; full log: $WORK/build.log" >&2; exit 1; }
ls "$WORK/dist"

echo "== installing the wheel into a fresh virtual environment"
"$PYTHON" -m venv "$WORK/venv"
wheels=("$WORK"/dist/varbo-*.whl)
"$WORK/venv/bin/python" -m pip install -q --disable-pip-version-check "${wheels[0]}[test]"

echo "== running the tests against the installed package"
"$WORK/venv/bin/python" -m pytest "$@"
