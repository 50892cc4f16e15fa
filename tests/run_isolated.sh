#!/bin/bash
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
"$@" 2>&1 | tee "$tmp/output"
status=${PIPESTATUS[0]}
# A failure's own lines can drown in a long log, and a shortened log keeps
# its head and tail: they are repeated last, with what was logged just
# before each.
if [ "$status" -ne 0 ] && grep -q '^FAIL!' "$tmp/output"; then
  echo "---- failed (with the 3 lines before each):"
  grep -B3 -A1 '^FAIL!' "$tmp/output" | cut -c1-400
fi
exit "$status"
