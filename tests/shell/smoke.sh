#!/usr/bin/env bash
# Window smoke test: the real launcher under a virtual X server shows its page in a 1168 x 722
# window, centred from its first showing (checked on a screenshot), the realm status answer
# reaches the page, a second start keeps the one instance and exits with 0, the page's close
# button ends the launcher with 0, and a start that cannot build its configuration ends with 101.
#
# Usage: smoke.sh /path/to/velmoran-launcher /path/to/velmoran-test-service [screenshot.png]
set -euo pipefail

usage="usage: smoke.sh /path/to/velmoran-launcher /path/to/velmoran-test-service [screenshot.png]"
launcher="${1:?$usage}"
service="${2:?$usage}"
shot="${3:-$(dirname "$launcher")/shell-smoke.png}"
title='World of Velmoran Launcher'
convert_bin=/usr/bin/convert

for tool in xdotool import "$convert_bin"; do
  command -v "$tool" >/dev/null 2>&1 || { echo "smoke: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

work="$(mktemp -d)"
first_pid=""
service_pid=""
cleanup() {
  [ -n "$first_pid" ] && kill "$first_pid" 2>/dev/null || true
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "smoke: $*" >&2
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "--- $(basename "$log")" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}

[ -n "${DISPLAY:-}" ] || fail "no display: run through scripts/with-virtual-display"

# The one bound against hangs, in seconds, for each step below; a CI run gets three times as much.
# A step ends as soon as what it waits for shows, so the bound only ends a run that would hang.
bound=60
case "${CI:-}" in
  ''|false|0) ;;
  *) bound=$((bound * 3)) ;;
esac
step_begins() { deadline=$((SECONDS + bound)); }
step_in_time() { [ "$SECONDS" -lt "$deadline" ]; }

# A scratch user (own runtime and data folders) against the local service, whose realm is online:
# the realm card turning from its first "Offline" to "Online" is an answer of the back end drawn
# by the page.
mkdir -p "$work/runtime" "$work/data" "$work/home" "$work/service"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data" HOME="$work/home"
"$service" --root "$work/service" --port 0 --env-file "$work/service.env" --lifetime $((bound * 8)) \
  >"$work/service.log" 2>&1 &
service_pid=$!
step_begins
while step_in_time; do
  [ -s "$work/service.env" ] && break
  sleep 0.1
done
[ -s "$work/service.env" ] || fail "the local service did not start"
set -a
# shellcheck disable=SC1091
. "$work/service.env"
set +a
# The page's console shows in the launcher's output, which a failure prints.
export VELMORAN_PAGE_CONSOLE=1
# No GPU under a virtual display: the web view draws in software.
export WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1
unset DESKTOP_STARTUP_ID

"$launcher" >"$work/first.log" 2>&1 &
first_pid=$!

window=""
step_begins
while step_in_time; do
  window="$(xdotool search --name "^${title}\$" 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ] && break
  kill -0 "$first_pid" 2>/dev/null || fail "the launcher ended before its window appeared"
  sleep 0.1
done
[ -n "$window" ] || fail "no window titled '$title' appeared"

# Where the window first shows is where it stays: centred on the screen before the page (which
# asks for centring once it has loaded) could move it.
shown_at="$(xdotool getwindowgeometry "$window")"
geometry="$(printf '%s\n' "$shown_at" | sed -n 's/.*Geometry: //p')"
[ "$geometry" = "1168x722" ] || fail "the window is $geometry, not 1168x722"
position="$(printf '%s\n' "$shown_at" | sed -n 's/.*Position: \([0-9]*,[0-9]*\).*/\1/p')"
read -r screen_width screen_height < <(xdotool getdisplaygeometry)
centred="$(( (screen_width - 1168) / 2 )),$(( (screen_height - 722) / 2 ))"
[ "$position" = "$centred" ] || fail "the window first showed at $position, not centred at $centred"

# The page draws a dark title bar over its art: the top 40 rows are not one colour and differ from
# the rest. A blank or unloaded page is one colour everywhere.
pixel_stat() { "$convert_bin" "$work/window.png" -crop "$1" +repage -colorspace gray -format "$2" info:; }
shown=no
step_begins
while step_in_time; do
  import -window "$window" "$work/window.png" 2>>"$work/import.log" || true
  if [ -s "$work/window.png" ]; then
    top_sd="$(pixel_stat 1168x40+0+0 '%[fx:standard_deviation]')"
    top_mean="$(pixel_stat 1168x40+0+0 '%[fx:mean]')"
    rest_mean="$(pixel_stat 1168x682+0+40 '%[fx:mean]')"
    whole_sd="$(pixel_stat 1168x722+0+0 '%[fx:standard_deviation]')"
    if awk -v t="$top_sd" -v a="$top_mean" -v b="$rest_mean" -v w="$whole_sd" \
        'BEGIN { d = a - b; if (d < 0) d = -d; exit !(t > 0.03 && w > 0.05 && d > 0.02) }'; then
      shown=yes
      break
    fi
  fi
  sleep 0.5
done
cp "$work/window.png" "$shot" 2>/dev/null || true
[ "$shown" = yes ] || fail "the window does not show the page (title bar sd ${top_sd:-?}, whole sd ${whole_sd:-?}); see $shot"

# A round trip through the bridge: the realm status pill (right of the realm card's title) is
# red while offline and turns green once the back end's answer says online.
online=no
step_begins
while step_in_time; do
  import -window "$window" "$work/realm.png" 2>>"$work/import.log" || true
  if [ -s "$work/realm.png" ]; then
    green_over_red="$("$convert_bin" "$work/realm.png" -crop 60x20+1050+140 +repage \
      -format '%[fx:mean.g - mean.r]' info:)"
    awk -v d="$green_over_red" 'BEGIN { exit !(d > 0.05) }' && { online=yes; break; }
  fi
  sleep 0.5
done
[ "$online" = yes ] || fail "no answer of the back end reached the page (the realm card never showed online); see $work/realm.png"

# A second start hands over to the first and ends with 0; still one window, first still running.
set +e
timeout "$bound" "$launcher" >"$work/second.log" 2>&1
second_code=$?
set -e
[ "$second_code" -eq 0 ] || fail "the second start ended with $second_code instead of 0"
kill -0 "$first_pid" 2>/dev/null || fail "the first launcher ended after the second start"
count="$(xdotool search --name "^${title}\$" 2>/dev/null | wc -l)"
[ "$count" -eq 1 ] || fail "$count windows titled '$title' after the second start"

# The page's close button (the right end of its title bar) ends the launcher with 0.
xdotool mousemove --window "$window" 1141 20 click 1
set +e
step_begins
while step_in_time; do
  kill -0 "$first_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$first_pid" 2>/dev/null && fail "the launcher still runs after its close button was pressed"
wait "$first_pid"
first_code=$?
set -e
first_pid=""
[ "$first_code" -eq 0 ] || fail "closing the window ended the launcher with $first_code instead of 0"

# A start whose configuration cannot be built ends with 101 and says why on standard error.
set +e
VELMORAN_UPDATE_PUBLIC_KEY=not-a-key timeout "$bound" "$launcher" >"$work/fatal.log" 2>&1
fatal_code=$?
set -e
[ "$fatal_code" -eq 101 ] || fail "a start with a broken configuration ended with $fatal_code instead of 101"
grep -q "creating the generated application context failed" "$work/fatal.log" ||
  fail "a start with a broken configuration did not say why"

echo "smoke: window shown, realm status answered, single instance kept, close ended with 0, broken start ended with 101 (screenshot: $shot)"
