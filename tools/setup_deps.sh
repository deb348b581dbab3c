#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Skips the ones already present, so a second run costs one dpkg query.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  qtbase5-dev qtdeclarative5-dev qtquickcontrols2-5-dev libqt5svg5-dev
  libqt5serialport5-dev qtmultimedia5-dev
  qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-layouts
  qml-module-qtquick-controls qml-module-qtquick-controls2 qml-module-qtquick-dialogs
  qml-module-qtquick-templates2 qml-module-qtqml-models2 qml-module-qttest
  qml-module-qt-labs-folderlistmodel qml-module-qt-labs-settings
  libqt5svg5 qt5-image-formats-plugins
  libmosquitto-dev libssl-dev libasio-dev nlohmann-json3-dev libfmt-dev libspdlog-dev
  zlib1g-dev libzip-dev libudev-dev libxcb1-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev clang-format
  xvfb xauth xdotool x11-apps x11-utils imagemagick fonts-noto-cjk
  mosquitto mosquitto-clients
  python3 python3-paho-mqtt python3-cryptography python3-pyftpdlib
  curl iputils-ping iproute2 openssl zip unzip procps psmisc umockdev libumockdev-dev
  lintian dpkg-dev g++-mingw-w64-x86-64 bash-completion
  # the Windows build, its tests under Wine and its installer
  g++-mingw-w64-x86-64-posix wine wine64 nsis
  # manual pages, built from their scdoc sources
  scdoc
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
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
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}"
