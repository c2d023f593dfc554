#!/usr/bin/env bash
# Runs the test suite on an interpreter that only Debian sid carries (3.14,
# 3.15), inside the root tools/sid_root.sh makes or reuses:
#
#   tools/test_in_sid.sh X.Y [pytest arguments...]
#
# The files git tracks (plus new ones it does not ignore) are copied into the
# root, where tools/setup.sh builds the package into a fresh virtual
# environment of pythonX.Y (with the root's g++, warnings as errors when
# VARBO_WERROR=ON, as CI builds) and tools/test.sh runs the suite. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || ! [[ $1 =~ ^3\.[0-9]+$ ]]; then
    echo "usage: tools/test_in_sid.sh X.Y [pytest arguments...]" >&2
    exit 2
fi
version=$1
shift

root=$(bash tools/sid_root.sh)
work=/var/tmp/varbo-test-$version  # inside the root
echo "== testing in $root with Python $version"

rm -rf "$root$work"
mkdir -p "$root$work/source"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
        tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$root$work/source"
else
    tar --exclude=./build --exclude=./.venv -cf - . | tar -xf - -C "$root$work/source"
fi

# The root's pythonX.Y; its -venv package lets it make virtual environments.
chroot "$root" sh -c "command -v python$version" >/dev/null || {
    echo "no python$version in $root; add it to tools/sid_root.sh" >&2
    exit 1
}

# The arguments reach the script inside as its own, unquoted by no shell.
chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 TMPDIR=/tmp CI="${CI:-}" \
    SSL_CERT_FILE=/etc/ssl/certs/ca-certificates.crt PIP_CERT=/etc/ssl/certs/ca-certificates.crt \
    CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}" VARBO_WERROR="${VARBO_WERROR:-OFF}" \
    bash -euo pipefail -c '
        version=$1 work=$2
        shift 2
        cd "$work"
        # A compiler cache kept in the root between runs.
        if command -v ccache >/dev/null; then
            export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_DIR=/var/cache/varbo-ccache CCACHE_BASEDIR=$work
        fi
        cd source
        PYTHON="python$version" VARBO_VENV="$work/venv" bash tools/setup.sh
        VARBO_VENV="$work/venv" exec bash tools/test.sh "$@"
    ' test_in_sid "$version" "$work" "$@"
