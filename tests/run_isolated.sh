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
# Into a file, not a pipe: a program the test started and left behind when
# it aborted (a test function's time-out) would hold a pipe open, and CTest
# would wait for it until the test's whole time limit.
"$@" >"$tmp/output" 2>&1
status=$?
cat "$tmp/output"
# A failure's own lines can drown in a long log, and a shortened log keeps
# its head and tail: they are repeated last, each with the warnings logged
# in the same case (a wait that gave up says so there), the 3 lines just
# before it and the indented lines after it (compared values, location).
if [ "$status" -ne 0 ] && grep -q '^FAIL!' "$tmp/output"; then
  echo "---- failed (with the case's warnings and the 3 lines before each):"
  awk -v keep=20 '
    function cut(s) { return length(s) > 400 ? substr(s, 1, 400) : s }
    after && /^   / { print cut($0); next }
    { after = 0 }
    /^FAIL!  :/ {
      if (shown++) print "--"
      first = nwarn > keep ? nwarn - keep + 1 : 1
      if (first > 1) print "(" first - 1 " earlier warnings of this case left out)"
      for (i = first; i <= nwarn; i++)
        if (warnAt[i] < NR - 3) print cut(warn[i])
      for (i = NR - 3; i < NR; i++)
        if (i >= 1 && i in recent) print cut(recent[i])
      print cut($0)
      after = 1
    }
    # A case ends with its result line; the next one starts afresh.
    /^(PASS   |FAIL!  |SKIP   |BPASS  |BFAIL  |BXPASS |BXFAIL ):/ { nwarn = 0 }
    /^(QWARN  |QCRITICAL|QFATAL |QSYSTEM)/ { warn[++nwarn] = $0; warnAt[nwarn] = NR }
    { recent[NR] = $0; delete recent[NR - 3] }
  ' "$tmp/output"
fi
exit "$status"
