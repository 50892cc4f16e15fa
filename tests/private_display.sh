#!/bin/sh
# Runs a command on an X server of its own. The clipboard and the window
# stack belong to a display, and other tests run on the shared one at the
# same time: a text copied there would reach every program under test.
# usage: private_display.sh <command> [args...]
dir=$(mktemp -d "${TMPDIR:-/tmp}/quenlora-x.XXXXXX") || exit 1
# -displayfd: the server picks a free display number and writes it when ready.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
xpid=$!
trap 'kill $xpid 2>/dev/null; wait $xpid 2>/dev/null; rm -rf "$dir"' EXIT
trap 'exit 1' INT TERM
while ! grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; do
  if ! kill -0 $xpid 2>/dev/null; then
    cat "$dir/log" >&2
    exit 1
  fi
  sleep 0.05
done
DISPLAY=":$(head -n 1 "$dir/display")"
export DISPLAY
"$@"
