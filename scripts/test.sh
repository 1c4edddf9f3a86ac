#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test inside a private session bus with an
# unlocked gnome-keyring (the secure-store tests use the real Secret Service).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# The assistant server's real-client test needs the protocol's client library, pinned by its lock.
client=tests/mcp/client
if [ ! -d "$client/node_modules" ] || [ "$client/package-lock.json" -nt "$client/node_modules" ]; then
  (cd "$client" && npm ci --no-audit --no-fund)
fi
scripts/build.sh
dir=build
[ "${SANITIZE:-0}" = 1 ] && dir=build-sanitize
exec dbus-run-session -- scripts/run-ctest.sh "$dir"
