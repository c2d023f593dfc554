#!/usr/bin/env bash
# Runs the test suite against the varbo that tools/setup.sh installed, without
# building anything (about three minutes on two cores):
#   1. installs Graphviz (the DOT tests parse output with `dot`), Chromium (the
#      flame graph page is tested headless), Go (`go tool pprof`) and valgrind
#      (`callgrind_annotate`), each unless its command is already on PATH, with
#      apt-get as root;
#   2. installs the test requirements (pyproject.toml's `test` extra) into the
#      same virtual environment;
#   3. runs pytest with that environment's interpreter, so the tests import the
#      installed `_varbo` and `varbo`, not the source tree.
# The packaging checks (a fresh clone's quick start, the sdist and the wheel)
# are left to CI: `bash tools/test.sh -m packaging` runs them, and
# tools/dist.sh builds what is distributed.
# Arguments are passed to pytest. VARBO_VENV names the virtual environment
# (default .venv).
set -euo pipefail
cd "$(dirname "$0")/.."
venv=${VARBO_VENV:-.venv}
vpy=$venv/bin/python

if ! "$vpy" -c "import varbo, _varbo" >/dev/null 2>&1; then
    echo "test: no varbo installed in $venv; run bash tools/setup.sh first" >&2
    exit 1
fi
echo "== testing $("$vpy" -c 'import sys, varbo; print("varbo", varbo.__version__, "on Python", sys.version.split()[0])') in $venv"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"
    elif command -v sudo >/dev/null 2>&1; then sudo "$@"
    else echo "this step needs root: $*" >&2; return 1
    fi
}

# Debian packages the tests drive, installed only when their command is missing.
missing=()
command -v dot >/dev/null 2>&1 || missing+=(graphviz)
command -v chromium >/dev/null 2>&1 || missing+=(chromium)
command -v go >/dev/null 2>&1 || missing+=(golang-go)
command -v callgrind_annotate >/dev/null 2>&1 || missing+=(valgrind)
if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    for tool in dot chromium go callgrind_annotate; do
        command -v "$tool" >/dev/null 2>&1 || { echo "installing ${missing[*]} did not provide $tool" >&2; exit 1; }
    done
fi

echo "== installing the test requirements"
mapfile -t requires < <("$vpy" -c '
import tomllib
with open("pyproject.toml", "rb") as f:
    for r in tomllib.load(f)["project"]["optional-dependencies"]["test"]: print(r)')
"$vpy" -m pip install -q --disable-pip-version-check "${requires[@]}"

echo "== running the tests against the installed package"
"$vpy" -m pytest -m "not packaging" "$@"
