#!/usr/bin/env bash
# Installs the Debian packages the build, the app and the tests need. Idempotent: apt-get runs only
# when something is missing. Works as root or as a user with sudo.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins qt6-httpserver-dev qt6-multimedia-dev
  qt6-qpa-plugins
  qcoro-qt6-dev
  libsqlitecpp-dev libsqlite3-dev
  nlohmann-json3-dev libyaml-cpp-dev libgumbo-dev
  qtkeychain-qt6-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  dbus dbus-x11 gnome-keyring libsecret-tools
  fonts-roboto fonts-material-design-icons-iconfont
  # Qt Multimedia with its FFmpeg back end, which plays the recordings with no GStreamer plug-ins.
  libqt6multimedia6
  # The end-to-end suite: the real window under Xvfb, driven through the accessibility bus.
  xvfb at-spi2-core python3-pyatspi
  # The window timer of bench/window: keys through XTEST, repaints through XDamage.
  libx11-dev libxtst-dev libxdamage-dev libxfixes-dev
)
# Node.js may come from elsewhere than Debian (its npm then ships inside it): ask for the Debian
# packages only when no npm is on the PATH.
if ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
