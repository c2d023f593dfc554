#!/usr/bin/env bash
# Builds _varbo with AddressSanitizer and UndefinedBehaviorSanitizer into its
# own virtual environment and runs the whole test suite under it.
#
#   tools/sanitize.sh [pytest arguments...]
#
# The interpreter itself is not instrumented, so it is started with the ASan
# runtime preloaded and with PYTHONMALLOC=malloc (every Python object then
# goes through the sanitizer's allocator). Leaks are reported at exit; the
# interpreter's own allocations that it never frees are suppressed by
# tools/lsan.supp, while the extension's are kept. VARBO_SANITIZED=1 tells the
# suite that it runs instrumented (tests skipped there say why).
#
# Environment: PYTHON (default python3), VARBO_SANITIZE_VENV (default
# build/sanitize-venv), CMAKE_BUILD_PARALLEL_LEVEL (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
start=$(date +%s)

python=${PYTHON:-python3}
venv=${VARBO_SANITIZE_VENV:-build/sanitize-venv}
if [ ! -x "$venv/bin/python" ]; then
    # System site-packages give it the build and test tools when present;
    # the pinned versions below are installed otherwise.
    "$python" -m venv --system-site-packages "$venv"
fi
case $venv in /*) ;; *) venv=$root/$venv ;; esac
vpy=$venv/bin/python
"$vpy" -m pip install -q "scikit-build-core==1.2.0" "pybind11==3.1.0"
command -v cmake >/dev/null 2>&1 || "$vpy" -m pip install -q cmake ninja

echo "sanitize: building the instrumented extension"
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2} "$vpy" -m pip install -q \
    --no-build-isolation \
    -Cbuild-dir=build/sanitize \
    -Ccmake.build-type=RelWithDebInfo \
    -Ccmake.define.VARBO_SANITIZE=ON \
    -Ccmake.define.CMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF \
    ".[test]"

# The runtime the extension was linked against.
module=$("$vpy" -c "import importlib.util as u; print(u.find_spec('_varbo').origin)")
asan_runtime=$(ldd "$module" | awk '/libasan/ {print $3}')
if [ -z "$asan_runtime" ] || [ ! -e "$asan_runtime" ]; then
    echo "sanitize: $module is not linked against libasan" >&2
    exit 1
fi

# libstdc++ is preloaded too: the runtime's exception interceptor must find
# it at start-up, and the interpreter does not load it by itself.
cxx_runtime=$(ldd "$module" | awk '/libstdc\+\+/ {print $3}')
export LD_PRELOAD="$asan_runtime${cxx_runtime:+ $cxx_runtime}"
export PYTHONMALLOC=malloc
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:detect_stack_use_after_return=0:strict_init_order=1:check_initialization_order=1
export LSAN_OPTIONS=suppressions=$root/tools/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export VARBO_SANITIZED=1

echo "sanitize: running the test suite under $asan_runtime"
status=0
"$vpy" -m pytest -p no:cacheprovider "$@" || status=$?
echo "sanitize: finished in $(( $(date +%s) - start ))s with status $status"
exit $status
