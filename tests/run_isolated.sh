#!/bin/sh
# Runs one test program with a private HOME and XDG folders, removed afterwards.
# usage: run_isolated.sh <qpa-platform> <program> [args...]
platform=$1; shift
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quenlora-test.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir -p "$tmp/config" "$tmp/cache" "$tmp/data" "$tmp/runtime" "$tmp/Documents"
chmod 700 "$tmp/runtime"
export HOME="$tmp" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" \
       XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/runtime" \
       XDG_DOCUMENTS_DIR="$tmp/Documents"
export QTWEBENGINE_DISABLE_SANDBOX=1
export QT_QPA_PLATFORM="$platform"
[ "$platform" = offscreen ] && export QT_QUICK_BACKEND=software
"$@"
