#!/usr/bin/env bash
# Runs inside dbus-run-session: unlock a throwaway keyring, then run CTest. CTest's summary is the
# last thing printed.
set -uo pipefail
dir="$1"
export QT_QPA_PLATFORM=offscreen
keyring_home=$(mktemp -d)
export XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'lorelight-test\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)" || true
if [ "${SANITIZE:-0}" = 1 ]; then
  export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi
cd "$dir"
ctest --output-on-failure --parallel "$(nproc)" --timeout 300
status=$?
rm -rf "$keyring_home"
exit $status
