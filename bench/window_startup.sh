#!/usr/bin/env bash
# Times one start of the demo launcher window: a fresh demo service (its own folder, with this
# build's launcher as the published package, as scripts/run publishes it), the demo keyring with
# the account signed in, a virtual display, then the launcher. Prints, in seconds from the
# window's mapping: when the service answered each start-up request, and with --trace also when
# the page made each call and got each answer (the launcher runs under gdb then, which slows its
# start; the figures after the page's first call stay comparable).
#
# Usage: bench/window_startup.sh [--warm] [--trace]
#   --warm   fetch the release document once before the launcher starts
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
warm=""
trace=""
for flag in "$@"; do
  case "$flag" in
    --warm) warm=1 ;;
    --trace) trace=1 ;;
    *) echo "usage: bench/window_startup.sh [--warm] [--trace]" >&2; exit 2 ;;
  esac
done
work="$(mktemp -d "${TMPDIR:-/tmp}/velmoran-window-startup.XXXXXX")"
mkdir -p "$work/service/launcher/updater" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
cp "$here/build/velmoran-launcher" "$work/service/launcher/updater/package"
stamp() { while IFS= read -r line; do echo "$(date +%s.%N) $line"; done; }
"$here/build/tools/velmoran-test-service" --root "$work/service" --port 0 --env-file "$work/service.env" \
  --lifetime 120 >/dev/null 2> >(stamp > "$work/service.log") &
service=$!
trap 'kill "$service" 2>/dev/null || true' EXIT
for _ in $(seq 1 600); do [ -s "$work/service.env" ] && break; sleep 0.1; done
set -a
# shellcheck disable=SC1091
. "$work/service.env"
set +a
if [ -n "$warm" ]; then
  curl -s --cacert "$VELMORAN_CA_FILE" "$VELMORAN_SERVICE_URL/launcher/updater/latest.json" >/dev/null
fi
export XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" WEBKIT_DISABLE_DMABUF_RENDERER=1
export WORK="$work" TRACE="$trace" LAUNCHER="$here/build/velmoran-launcher" TRACE_LOG="$work/page.log"
: > "$work/page.log"
(cd "$here" && bash scripts/with-virtual-display 1400x900 sh scripts/with-keyring bash scripts/demo-sign-in bash -c '
  ( xdotool search --sync --onlyvisible --name "World of Velmoran Launcher" >/dev/null 2>&1
    echo "$(date +%s.%N) window mapped" >> "$WORK/map.log" ) &
  if [ -n "$TRACE" ]; then
    timeout 90 gdb -q -batch -x bench/window_startup_trace.py --args "$LAUNCHER" >"$WORK/launcher.log" 2>&1 || true
  else
    timeout 30 "$LAUNCHER" >"$WORK/launcher.log" 2>&1 || true
  fi' >/dev/null 2>&1)
mapped="$(awk '{print $1}' "$work/map.log")"
# Requests made before the launcher started (the demo's own sign-in, --warm) are left out.
cat "$work/page.log" <(awk -v m="$mapped" '$1 >= m - 30' "$work/service.log" | sed 's/^\([0-9.]*\) /\1 service: /') |
  sort -n | awk -v m="$mapped" '$1 >= m - 5 { printf "%+7.3f s  %s\n", $1 - m, substr($0, index($0, " ") + 1) }' |
  grep -v -e 'POST /api/launcher/session' -e 'service: GET /api/launcher/session 200$' || true
grep -h 'GET /api/launcher/session 200$' "$work/service.log" | tail -1 | awk -v m="$mapped" '{ printf "%+7.3f s  service: session restored (last GET /api/launcher/session)\n", $1 - m }'
