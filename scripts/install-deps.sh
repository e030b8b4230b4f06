#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need (as root), when missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build lld pkg-config clang libclang-rt-14-dev clang-format
  libgtest-dev googletest nlohmann-json3-dev
  libcurl4-openssl-dev libssl-dev libtinyxml2-dev libeasyloggingpp-dev
  libx11-dev libxrandr-dev libcairo2-dev libpango1.0-dev libzip-dev zip libglib2.0-dev dbus-daemon
  fonts-noto-core fonts-noto-cjk
  python3 python3-cairo nginx curl aria2 nftables openssl iproute2 strace xvfb xdotool x11-utils
  linux-perf
  x11-xserver-utils openbox
  at-spi2-core python3-pyatspi
  glib-networking glib-networking-services libproxy1-plugin-webkit gsettings-desktop-schemas
  dconf-gsettings-backend dconf-cli squid
  libxext-dev
  locales
  dpkg-dev file lintian desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps: missing packages (run as root): ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# A comma-decimal locale: the tests check that numbers in logs and labels keep their point.
if ! locale -a 2>/dev/null | grep -x 'de_DE.utf8' >/dev/null; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps: locale de_DE.UTF-8 missing (run as root to generate it)" >&2
    exit 1
  fi
  localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
