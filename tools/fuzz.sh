#!/usr/bin/env bash
# Coverage-guided fuzzing of the decoders (fuzz/fuzz_decoders.py) for a fixed
# budget. Builds _varbo with clang, libFuzzer coverage and ASan into its own
# virtual environment, then runs the atheris target with atheris' ASan and
# libFuzzer runtime preloaded.
#
#   tools/fuzz.sh [SECONDS] [extra libFuzzer options...]     (default 600 s)
#
# Needs clang (Debian: apt-get install clang) and atheris (installed here
# from its binary wheel). The seed corpus fuzz/corpus is read, never written:
# new inputs go to build/fuzz-corpus, crashing inputs to build/fuzz-artifacts/.
# A crash found becomes a case in the suite (tests/test_hostile_inputs.py, tests/test_decode.py and the like, by subject).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
budget=${1:-600}
shift || true

command -v clang++ >/dev/null 2>&1 || { echo "fuzz: clang++ is needed (apt-get install clang)" >&2; exit 1; }

python=${PYTHON:-python3}
venv=${VARBO_FUZZ_VENV:-build/fuzz-venv}
[ -x "$venv/bin/python" ] || "$python" -m venv --system-site-packages "$venv"
case $venv in /*) ;; *) venv=$root/$venv ;; esac
vpy=$venv/bin/python
"$vpy" -m pip install -q "atheris==3.0.0" "scikit-build-core==1.2.0" "pybind11==3.1.0"

echo "fuzz: building the instrumented extension"
CC=clang CXX=clang++ CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2} \
    "$vpy" -m pip install -q --no-build-isolation \
    -Cbuild-dir=build/fuzz \
    -Ccmake.build-type=RelWithDebInfo \
    -Ccmake.define.VARBO_FUZZ=ON \
    -Ccmake.define.CMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF \
    .

runtime=$("$vpy" -c "import atheris, os; print(os.path.join(atheris.path(), 'asan_with_fuzzer.so'))")
module=$("$vpy" -c "import importlib.util as u; print(u.find_spec('_varbo').origin)")
cxx_runtime=$(ldd "$module" | awk '/libstdc\+\+/ {print $3}')
mkdir -p build/fuzz-corpus build/fuzz-artifacts

echo "fuzz: running for ${budget}s"
status=0
LD_PRELOAD="$runtime${cxx_runtime:+ $cxx_runtime}" \
ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:detect_stack_use_after_return=0 \
    "$vpy" fuzz/fuzz_decoders.py \
    -max_total_time="$budget" -rss_limit_mb=4096 -max_len=65536 -timeout=60 \
    -artifact_prefix=build/fuzz-artifacts/ -print_final_stats=1 "$@" \
    build/fuzz-corpus fuzz/corpus || status=$?
echo "fuzz: finished with status $status"
exit $status
