#!/usr/bin/env bash
# One valgrind (memcheck) run of a representative subset of the suite against
# the ordinary build of _varbo installed for PYTHON (default python3).
#
#   tools/valgrind.sh [test files...]
#
# The interpreter runs with PYTHONMALLOC=malloc so memcheck sees every
# allocation. Fails when memcheck reports an error, or a definite leak, whose
# stack passes through the extension; the interpreter's own findings are
# listed as a count only. The full log is left in build/valgrind.log.
set -euo pipefail
cd "$(dirname "$0")/.."
python=${PYTHON:-python3}
command -v valgrind >/dev/null 2>&1 || { echo "valgrind: not installed (apt-get install valgrind)" >&2; exit 1; }
if [ $# -eq 0 ]; then
    set -- tests/test_node.py tests/test_tree.py tests/test_summary.py tests/test_pickle.py \
        tests/test_equality.py tests/test_decode.py tests/test_serialization_texts.py \
        tests/test_virtual_nodes.py tests/test_forest_stats.py tests/test_interpreter.py \
        tests/test_leaks.py
fi
mkdir -p build
log=build/valgrind.log
start=$(date +%s)
status=0
PYTHONMALLOC=malloc VARBO_VALGRIND=1 valgrind --tool=memcheck --leak-check=full \
    --show-leak-kinds=definite --errors-for-leak-kinds=definite --num-callers=40 \
    --log-file="$log" \
    "$python" -m pytest -q -p no:cacheprovider -x "$@" || status=$?
echo "valgrind: pytest finished with status $status in $(( $(date +%s) - start ))s"

# Split the log into records (blank-line separated) and keep those that
# report an error or a definite leak with a frame in the extension.
"$python" - "$log" <<'PY'
import re, sys
text = open(sys.argv[1], errors="replace").read()
records = re.split(r"\n==\d+== \n", text)
kinds = re.compile(r"Invalid (read|write|free)|uninitialised|Mismatched free|overlap|"
                   r"definitely lost|Source and destination|Argument .* is fishy")
ours, theirs = [], 0
for r in records:
    if not kinds.search(r):
        continue
    if "_varbo" in r:
        ours.append(r)
    else:
        theirs += 1
summary = re.search(r"ERROR SUMMARY: .*", text)
leaks = re.search(r"definitely lost: .*", text)
print("valgrind:", summary.group(0) if summary else "no summary")
print("valgrind: definitely lost in all:", leaks.group(0).split(": ", 1)[1] if leaks else "nothing")
print(f"valgrind: findings outside the extension: {theirs}; in the extension: {len(ours)}")
for r in ours:
    print(r)
sys.exit(1 if ours else 0)
PY
findings=$?
[ "$status" -eq 0 ] && [ "$findings" -eq 0 ]
