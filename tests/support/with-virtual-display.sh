#!/bin/sh
# Runs a command on a virtual X server of its own. The server picks a free display number itself
# (-displayfd): tests that start servers side by side never share one, nor does one end another's.
# Without Xvfb the command fails; it never passes by skipping the desktop.
#
# Usage: with-virtual-display.sh [WIDTHxHEIGHT] COMMAND [ARG]...
set -eu
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "Xvfb was not found: install xvfb (bash scripts/setup) to run the desktop tests" >&2
  exit 1
fi
size=1024x768
case "${1:-}" in
  [0-9]*x[0-9]*) size=$1; shift ;;
esac
work=$(mktemp -d "${TMPDIR:-/tmp}/velmoran-display.XXXXXX")
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
server=$!
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "the virtual X server did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
export DISPLAY
status=0
"$@" || status=$?
exit "$status"
