#!/usr/bin/env bash
# Runs the test suite the way CI does, against the installed package:
#   1. installs Graphviz (the DOT tests parse output with `dot`), Chromium (the
#      flame graph page is tested headless), Go (`go tool pprof`) and valgrind
#      (`callgrind_annotate`), each
#      unless its command is already on PATH, with apt-get as root (and
#      python3-venv where the interpreter cannot make virtual environments);
#   2. builds an sdist and a wheel from it with `python -m build`, from a copy
#      of the files git tracks (plus new ones it does not ignore), so that a
#      virtual environment or build output in the checkout never gets in;
#   3. installs the wheel with its test extras into a fresh virtual
#      environment;
#   4. runs pytest with that environment's interpreter, so the tests import the
#      installed `_varbo` and `varbo`, not the source tree.
# Arguments are passed to pytest. PYTHON names the interpreter to test with
# (default: python3); work files go under build/test-run-X.Y/ for its version.
# VARBO_WERROR=ON builds with warnings as errors (CI does).
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON=${PYTHON:-$(command -v python3 || command -v python)}
version=$("$PYTHON" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
WORK=build/test-run-$version
echo "== testing with $PYTHON (Python $version)"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"
    elif command -v sudo >/dev/null 2>&1; then sudo "$@"
    else echo "this step needs root: $*" >&2; return 1
    fi
}

# Debian packages the tests drive, installed only when their command is missing:
# Graphviz (`dot`), Chromium (the flame graph page runs in it headless), Go
# (`go tool pprof` reads the pprof output back) and valgrind
# (`callgrind_annotate` reads the callgrind output back).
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

# Debian's own python3 makes virtual environments only with python3-venv.
if ! "$PYTHON" -c "import ensurepip, venv" >/dev/null 2>&1; then
    echo "== installing python3-venv"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq python3-venv >/dev/null
fi

rm -rf "$WORK"
mkdir -p "$WORK"

echo "== building the sdist and the wheel"
"$PYTHON" -m venv "$WORK/tools"
"$WORK/tools/bin/python" -m pip install -q --disable-pip-version-check "build==1.6.1"
src=.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    src=$WORK/source
    mkdir -p "$src"
    git ls-files -z --cached --others --exclude-standard |
        tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$src"
fi
"$WORK/tools/bin/python" -m build -Ccmake.define.VARBO_WERROR="${VARBO_WERROR:-OFF}" \
    --outdir "$WORK/dist" "$src" >"$WORK/build.log" 2>&1 || {
    tail -n 60 "$WORK/build.log" >&2; echo "the build failed; full log: $WORK/build.log" >&2; exit 1; }
ls "$WORK/dist"

echo "== installing the wheel into a fresh virtual environment"
"$PYTHON" -m venv "$WORK/venv"
wheels=("$WORK"/dist/varbo-*.whl)
"$WORK/venv/bin/python" -m pip install -q --disable-pip-version-check "${wheels[0]}[test]"

echo "== running the tests against the installed package"
"$WORK/venv/bin/python" -m pytest "$@"
