#!/usr/bin/env bash
# Builds what is distributed: an sdist and, from it, a wheel for this
# platform and Python, into dist/; checks that the sdist holds no build
# output, and that the wheel installs and records a program in a fresh
# virtual environment with no compiler on PATH.
#
#   bash tools/dist.sh
#
# Environment: PYTHON, the interpreter to build for (default python3).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
PYTHON=${PYTHON:-python3}
version=$("$PYTHON" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
work=$root/build/dist-$version
rm -rf "$work"
mkdir -p "$work" dist

echo "dist: building the sdist and the wheel (Python $version)"
"$PYTHON" -m venv "$work/tools"
"$work/tools/bin/python" -m pip install -q --disable-pip-version-check "build==1.6.1"
# From a copy of the files git tracks (plus new ones it does not ignore), so
# that a virtual environment or build output in the checkout never gets in.
src=.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    src=$work/source
    mkdir -p "$src"
    git ls-files -z --cached --others --exclude-standard |
        tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$src"
fi
"$work/tools/bin/python" -m build --outdir "$work/out" "$src" >"$work/build.log" 2>&1 || {
    tail -n 60 "$work/build.log" >&2; echo "dist: the build failed; full log: $work/build.log" >&2; exit 1; }
sdists=("$work"/out/varbo-*.tar.gz)
wheels=("$work"/out/varbo-*.whl)

echo "dist: checking the sdist holds no build output"
if tar -tzf "${sdists[0]}" | grep -E '/(\.venv|build|varbo-out)/'; then
    echo "dist: ${sdists[0]} holds build output (listed above)" >&2
    exit 1
fi

echo "dist: installing the wheel with no compiler on PATH"
"$PYTHON" -m venv "$work/check"
bare=$work/bare-path
mkdir -p "$bare"
# The commands the check needs, and nothing that compiles.
for tool in sh bash env uname; do ln -sf "$(command -v "$tool")" "$bare/$tool"; done
env -i HOME="$HOME" PATH="$work/check/bin:$bare" CC=false CXX=false \
    "$work/check/bin/python" -m pip install -q --disable-pip-version-check --only-binary=:all: "${wheels[0]}"
(cd "$work" && env -i HOME="$HOME" PATH="$work/check/bin:$bare" \
    "$work/check/bin/python" -m varbo trace -o "$work/trace-check" --no-svg >/dev/null 2>"$work/trace-check.log") || {
    cat "$work/trace-check.log" >&2; echo "dist: the installed wheel did not record its example" >&2; exit 1; }
grep -q "exited normally" "$work/trace-check.log"

cp "${sdists[0]}" "${wheels[0]}" dist/
echo "dist: wrote dist/$(basename "${sdists[0]}") and dist/$(basename "${wheels[0]}")"
