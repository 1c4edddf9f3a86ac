#!/usr/bin/env bash
# The real window's figures from outside, beside the floor window's, on a home of N notes made by
# lorelight_home_bench N: launch to the first cards painted, the longest wait for the UI thread,
# and keystroke to repainted list, typing the home bench's words and erasing them. Last, the home
# bench's own start-up and keystroke figures in the same kind of X server, to compare with.
#
#   scripts/window-figures.sh BUILD_DIR HOME [RUNS]
#
# The app runs on a copy of HOME (the index and the preferences copied, the note files linked:
# every note write replaces its file), so the home stays as it was. The weekly media clean-up is
# marked as done in the copy: these are the figures of an ordinary start. Each program runs RUNS
# times (default 3), alternating, each under an X server and a session bus of its own, as on a
# desktop (with no bus, each program would first start one).
set -euo pipefail

build=${1:?build folder}
home=${2:?home made by lorelight_home_bench}
runs=${3:-3}
timer=$build/bench/lorelight_window_timer
floor=$build/bench/lorelight_floor_window
app=$build/host/lorelight
for f in "$timer" "$floor" "$app"; do
  [ -x "$f" ] || { echo "missing $f (is libxtst-dev installed? see scripts/deps.sh)" >&2; exit 1; }
done
[ -f "$home/databases/lorelight.db" ] || { echo "no index in $home" >&2; exit 1; }
n=$(basename "$home" | sed 's/^words-//')

work=$(mktemp -d "${TMPDIR:-/tmp}/window-figures.XXXXXX")
trap 'rm -rf "$work"' EXIT

fresh_copy() {
  local copy=$work/home
  rm -rf "$copy"
  mkdir -p "$copy/Documents" "$copy/databases"
  for d in "$home"/Documents/* "$home"/Documents/.[!.]*; do
    [ -e "$d" ] || continue
    if [ "$(basename "$d")" = notes ]; then cp -al "$d" "$copy/Documents/"; else cp -a "$d" "$copy/Documents/"; fi
  done
  cp "$home"/databases/lorelight.db* "$copy/databases/"
  python3 - "$home/preferences.json" "$copy/preferences.json" <<'PY'
import json, sys, time
try:
    prefs = json.load(open(sys.argv[1]))
except Exception:
    prefs = {}
prefs["last_orphan_cleanup_ms"] = int(time.time() * 1000)
json.dump(prefs, open(sys.argv[2], "w"))
PY
  echo "$copy"
}

# The words the home bench types.
words=$("$build/bench/lorelight_home_bench" "$n" --words)

for run in $(seq 1 "$runs"); do
  for which in app floor; do
    copy=$(fresh_copy)
    if [ "$which" = app ]; then program=("$app"); else program=("$floor"); fi
    echo "== $which, run $run, $n notes, load $(cut -d' ' -f1-3 /proc/loadavg)"
    env -u LORELIGHT_HOME -u DBUS_SESSION_BUS_ADDRESS xvfb-run -a -s "-screen 0 1280x800x24" \
      dbus-run-session -- "$timer" --home "$copy" --words "$words" --log "$work/$which.log" -- "${program[@]}"
  done
done

# The in-process figures, on the real window system (the bench's home: the bench keeps it).
echo "== home bench, $n notes, load $(cut -d' ' -f1-3 /proc/loadavg)"
env -u DBUS_SESSION_BUS_ADDRESS LORELIGHT_BENCH_HOMES="$(dirname "$home")" LORELIGHT_BENCH_IDLE_MS=2000 \
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
  "$build/bench/lorelight_home_bench" "$n" 2>/dev/null | grep -E '^(start-up|keystroke)'
