#!/usr/bin/env bash
# Installs everything the build, the tests and the program need on Debian 12.
# Only what is missing is installed; with everything present this takes a second.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git clang-16 libclang-rt-16-dev
  # the Windows compile check of the portable modules
  g++-mingw-w64-x86-64-posix
  # libraries of the core
  libboost1.81-dev libboost-filesystem1.81-dev libfmt-dev nlohmann-json3-dev
  libcpp-httplib-dev libssl-dev libicu-dev libbrotli-dev
  # desktop backend
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libsecret-1-dev libdbusmenu-glib-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libyaml-cpp-dev
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools xdotool x11-apps imagemagick
  openssl curl procps psmisc util-linux python3 python3-gi gir1.2-glib-2.0
  # the desktops, tray hosts and credential stores the desktop tests run the client under
  libgtk-layer-shell-dev sway grim xwayland gnome-shell gnome-shell-extension-appindicator mutter
  xfce4-panel xfwm4 trayer gir1.2-gtk-3.0 gir1.2-gcr-3 libkf5wallet-bin libqca-qt5-2-plugins keepassxc
  # installing and packaging
  desktop-file-utils appstream dpkg-dev file lintian
  # page build and browser checks
  nodejs chromium fonts-wqy-zenhei
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's packages, from the committed lock file; skipped while node_modules is current.
if [ -f web/package-lock.json ]; then
  if [ ! -f web/node_modules/.package-lock.json ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
    (cd web && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
