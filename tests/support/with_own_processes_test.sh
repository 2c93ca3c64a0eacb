#!/bin/sh
# scripts/with-own-processes: a program named like the game that runs elsewhere on the machine
# (another user's, where the tests run as root) is in the process list of a command run as it
# is, and in none of a command run through the wrapper, whose list holds only what it started.
# What the wrapped command starts itself it sees, and what it leaves running ends with it.
#
# Usage: with_own_processes_test.sh SCRIPTS_DIR
set -eu
scripts=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/velmoran-own-processes.XXXXXX")
foreign=""
cleanup() {
  [ -n "$foreign" ] && kill "$foreign" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
fail() {
  echo "with_own_processes_test: $*" >&2
  exit 1
}
mkdir -p "$work/elsewhere" "$work/own"
chmod 755 "$work" "$work/elsewhere"
cp /bin/sleep "$work/elsewhere/Wow.exe"
cp /bin/sleep "$work/own/Velmoran.exe"
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null 2>&1; then
  setpriv --reuid=4242 --regid=4242 --clear-groups "$work/elsewhere/Wow.exe" 600 &
else
  "$work/elsewhere/Wow.exe" 600 &
fi
foreign=$!
# The names the process list shows, one a line.
names='for entry in /proc/[0-9]*; do cat "$entry/comm" 2>/dev/null; done'
# It shows once started, later on a loaded machine (the hang bound: a minute, three with CI set).
tries=600
case "${CI:-}" in "" | false | 0) ;; *) tries=1800 ;; esac
seen=no
for _ in $(seq 1 "$tries"); do
  if cat /proc/[0-9]*/cmdline 2>/dev/null | tr '\0' '\n' | grep -qx "$work/elsewhere/Wow[.]exe"; then
    seen=yes
    break
  fi
  sleep 0.1
done
[ "$seen" = yes ] || fail "the program elsewhere never showed in the process list"

# shellcheck disable=SC2016
listed=$("$scripts/with-own-processes" sh -c '"$1" 600 & own=$!; '"$names"'; echo "own=$own"' sh "$work/own/Velmoran.exe")
if printf '%s\n' "$listed" | grep -qx Wow.exe; then
  fail "the wrapped command saw the program that runs elsewhere"
fi
printf '%s\n' "$listed" | grep -qx Velmoran.exe || fail "the wrapped command did not see its own program"
# It left its program running: that ended with the command (looked for by its path, since a
# program of that name may run elsewhere; the pattern never matches the text of grep's own
# arguments).
if cat /proc/[0-9]*/cmdline 2>/dev/null | tr '\0' '\n' | grep -qx "$work/own/Velmoran[.]exe"; then
  fail "the program the wrapped command left running goes on"
fi
status=0
"$scripts/with-own-processes" sh -c 'exit 7' || status=$?
[ "$status" -eq 7 ] || fail "the wrapped command's status 7 came back as $status"
echo "with_own_processes_test: passed"
