#!/usr/bin/env bash
# Installs every Debian package needed to build, test and run Tavrin Mail.
# Idempotent: does nothing when everything is present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-pdf-dev
  qt6-multimedia-dev libqt6opengl6-dev
  qt6-webengine-dev libqt6webenginecore6-bin
  qcoro-qt6-dev
  libsqlite3-dev libssl-dev libzip-dev zlib1g-dev libpugixml-dev
  libmd4c-dev libmd4c-html0-dev libuchardet-dev
  qtkeychain-qt6-dev libsecret-1-0
  libcpp-httplib-dev
  fonts-material-design-icons-iconfont fonts-noto-cjk fonts-noto-color-emoji
  qt6-qpa-plugins libxkbcommon-x11-0 xvfb xauth dbus-x11 dbus-daemon
  xdg-utils libglib2.0-bin
  openbox xdotool x11-utils
  # OpenGL in software (llvmpipe) for the sign-in page's web program on Xvfb.
  libgl1-mesa-dri
)
# Headless Chromium for bench/layout_fidelity/chromium_relations.py, which a developer runs by
# hand after changing a layout fixture (CI reads the files it wrote): only on request.
if [ "${LETTRA_WITH_CHROMIUM:-0}" = 1 ]; then
  PACKAGES+=(chromium)
fi
# A Secret Service (the add-on keeps its tokens and keys in the desktop's keyring) for trying
# the add-on against the fakes without a desktop session (README, "What the add-on needs"):
# only on request; the tests play their own.
if [ "${LETTRA_WITH_KEYRING:-0}" = 1 ]; then
  PACKAGES+=(gnome-keyring)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
