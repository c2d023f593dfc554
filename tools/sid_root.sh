#!/usr/bin/env bash
# Makes (or reuses) a Debian sid root that holds the interpreters Debian 12
# cannot run (its libc is too old for them): python3.14 and python3.15 with
# their -dev and -venv packages, g++ and CMake of today, and every tool the
# test suite drives (the ones tools/test.sh installs on the host).
#
#   tools/sid_root.sh          prints the root's path once it is ready
#
# The root lives outside the checkout, in ${VARBO_SID_ROOT:-/var/cache/varbo/sid-root},
# and is kept between runs: it is made once per machine (mmdebstrap, or
# debootstrap when mmdebstrap is missing) and only refreshed afterwards. The
# mirror is the one the machine's own apt configuration names. Each call
# mounts /proc and /dev into the root (when not mounted yet) and copies in
# /etc/resolv.conf and the CA bundle, so that pip inside reaches PyPI as it
# does outside. Needs root.
set -euo pipefail

ROOT=${VARBO_SID_ROOT:-/var/cache/varbo/sid-root}
# What the root holds; a change here is installed into an existing root too.
PACKAGES=(
    python3.14 python3.14-dev python3.14-venv
    python3.15 python3.15-dev python3.15-venv
    g++ cmake ninja-build ccache git ca-certificates
    graphviz chromium golang-go valgrind
)

log() { echo "sid-root: $*" >&2; }

# The Debian mirror of this machine's apt configuration: the first URI of a
# source whose (first) suite is neither a security nor an updates suite.
host_mirror() {
    local files=() f
    [ -f /etc/apt/sources.list ] && files+=(/etc/apt/sources.list)
    for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && files+=("$f")
    done
    [ ${#files[@]} -gt 0 ] || return 1
    awk '
        # one-line format: deb [options] URI suite components
        /^[[:space:]]*deb[[:space:]]/ {
            i = 2
            if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
            if ($(i + 1) !~ /-(security|updates|backports)$/ && $i ~ /debian\/?$/) { print $i; exit }
        }
        # deb822 format: one stanza per blank-line separated block
        /^URIs:/ { uri = $2 }
        /^Suites:/ { suites = $2 }
        /^Types:/ { types = $0 }
        /^[[:space:]]*$/ { if (check()) exit; uri = ""; suites = ""; types = "" }
        END { if (!done) check() }
        function check() {
            if (done || uri == "" || types !~ /deb( |$)/) return 0
            if (suites ~ /-(security|updates|backports)/ || uri !~ /debian\/?$/) return 0
            print uri; done = 1; return 1
        }
    ' "${files[@]}" | head -n 1
}

# The host's apt may take Release files past their Valid-Until date (a mirror
# kept at one date does not re-sign them); the root's apt then does the same.
apt_options=()
if [ "$(apt-config dump 2>/dev/null | sed -n 's/^Acquire::Check-Valid-Until "\(.*\)";$/\1/p')" = false ]; then
    apt_options+=('Acquire::Check-Valid-Until "false";')
fi

ready() { [ -f "$ROOT/.varbo-ready" ] && [ "$(cat "$ROOT/.varbo-ready")" = "${PACKAGES[*]}" ]; }

mount_into() {
    mountpoint -q "$ROOT/proc" || mount -t proc proc "$ROOT/proc"
    mountpoint -q "$ROOT/dev" || mount --rbind /dev "$ROOT/dev"
    cp -L /etc/resolv.conf "$ROOT/etc/resolv.conf" 2>/dev/null || true
    # The host's CA bundle, which holds any authority its network needs
    # (the root's own ca-certificates package would not know it).
    local bundle=${SSL_CERT_FILE:-/etc/ssl/certs/ca-certificates.crt}
    if [ -f "$bundle" ]; then
        mkdir -p "$ROOT/etc/ssl/certs"
        cp -L "$bundle" "$ROOT/etc/ssl/certs/ca-certificates.crt"
    fi
}

in_root() { chroot "$ROOT" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

if [ "$(id -u)" -ne 0 ]; then
    echo "sid-root: making and entering the root needs root" >&2
    exit 1
fi

if ready; then
    mount_into
    echo "$ROOT"
    exit 0
fi

mirror=$(host_mirror) || true
if [ -z "$mirror" ]; then
    echo "sid-root: no Debian mirror found in /etc/apt/sources.list or /etc/apt/sources.list.d/" >&2
    exit 1
fi

if [ ! -x "$ROOT/usr/bin/apt-get" ]; then
    log "making a Debian sid root in $ROOT from $mirror (once per machine; takes a while)"
    rm -rf "$ROOT.partial"
    mkdir -p "$(dirname "$ROOT")"
    include=$(IFS=,; echo "${PACKAGES[*]}")
    if command -v mmdebstrap >/dev/null 2>&1; then
        opts=()
        for o in "${apt_options[@]}"; do opts+=(--aptopt="$o"); done
        mmdebstrap --variant=minbase --include="$include" --skip=check/signed-by \
            "${opts[@]}" sid "$ROOT.partial" "$mirror" >&2
    else
        debootstrap --variant=minbase --include="$include" sid "$ROOT.partial" "$mirror" >&2
        printf '%s\n' "${apt_options[@]}" >"$ROOT.partial/etc/apt/apt.conf.d/99varbo"
    fi
    mv "$ROOT.partial" "$ROOT"
fi

mount_into
log "installing ${PACKAGES[*]}"
in_root apt-get update -qq >&2
in_root apt-get install -y -qq --no-install-recommends "${PACKAGES[@]}" >&2
for tool in python3.14 python3.15 g++ cmake ninja dot chromium go callgrind_annotate; do
    in_root sh -c "command -v $tool" >/dev/null || { echo "sid-root: $tool missing in the root" >&2; exit 1; }
done
mount_into  # again: installing ca-certificates rewrites the bundle
echo "${PACKAGES[*]}" >"$ROOT/.varbo-ready"
echo "$ROOT"
