#!/bin/sh
# Runs a test program on a virtual X server of its own. Without one the test fails: it never
# passes by skipping the desktop.
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run was not found: install xvfb (bash scripts/setup) to run the desktop tests" >&2
  exit 1
fi
exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$@"
