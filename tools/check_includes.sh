#!/usr/bin/env bash
# Compiles every header of src/ on its own and every source file outside the
# unity batches the build uses, with warnings as errors: a file that uses a
# name without including its header fails here even when the batch it is
# built in, or the standard library of one compiler, happens to provide it.
#
#   tools/check_includes.sh [PYTHON]    (default python3, with pybind11 installed)
#
# CXX names the compiler (default g++); files are checked two at a time, each
# with the include roots the build gives its library: src/shared and, for a
# file of a stack, src/engine or src/recorder.
set -euo pipefail
cd "$(dirname "$0")/.."

python=${1:-python3}
cxx=${CXX:-g++}
py_include=$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')
pybind_include=$("$python" -c 'import pybind11; print(pybind11.get_include())')
flags=(-std=c++17 -fsyntax-only -Wall -Wextra -Werror -isystem "$py_include" -isystem "$pybind_include"
       -fvisibility=hidden -DPYBIND11_STDLIB='"_varbo"' -DVARBO_VERSION='"0"')
echo "check_includes: $("$cxx" --version | head -n 1), Python $("$python" -c 'import sys; print(sys.version.split()[0])')"

export cxx
export flags_text="${flags[*]}"
failed=0
find src -name '*.h' -o -name '*.cpp' | sort | xargs -P 2 -I{} bash -c '
    file=$1
    IFS=" " read -r -a flags <<<"$flags_text"
    stack=${file#src/}
    stack=${stack%%/*}
    flags+=("-Isrc/$stack")
    [ "$stack" = shared ] || flags+=(-Isrc/shared)
    case $file in
        *.h) out=$("$cxx" "${flags[@]}" -include "$file" -x c++ /dev/null 2>&1) ;;
        *) out=$("$cxx" "${flags[@]}" "$file" 2>&1) ;;
    esac || { echo "== $file"; echo "$out"; exit 1; }' _ {} || failed=1
if [ $failed -ne 0 ]; then
    echo "check_includes: some files do not compile on their own" >&2
    exit 1
fi
echo "check_includes: every file compiles on its own"
