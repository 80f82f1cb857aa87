#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tarnwick needs.
# Idempotent: quiet when everything is already there.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build ccache pkg-config git
  # engine
  libsdl2-dev libx11-dev libglew-dev libgl-dev libfreetype-dev libfontconfig-dev libpng-dev libjpeg-dev
  libpugixml-dev fonts-dejavu-core fonts-droid-fallback fonts-material-design-icons-iconfont
  # toolkit
  libdcmtk-dev dcmtk libopenjp2-7-dev zlib1g-dev
  # archive, framework, services
  libsqlite3-dev libminizip-dev libcurl4-openssl-dev libcli11-dev libcpp-httplib-dev libssl-dev nlohmann-json3-dev libsodium-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev xvfb xauth mesa-utils libgl1-mesa-dri
  python3-pydicom dicom3tools openssl zip
  # fuzzing (clang with libFuzzer)
  clang libclang-rt-14-dev
  # network interop tests
  orthanc
  # packaging: the .deb, its checks and the desktop integration
  dpkg-dev fakeroot lintian desktop-file-utils shared-mime-info
)

# Only for the side-by-side comparisons with VTK under bench/ (not needed by the tests):
# `bash scripts/setup.sh --bench`.
if [ "${1:-}" = "--bench" ]; then
  PACKAGES+=(python3-vtk9)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
# Packages with daemons (orthanc) must not start them: the tests start their own servers on
# loopback. policy-rc.d refuses service starts while installing.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod +x "$policy"
  own_policy=1
fi
trap '[ "$own_policy" = 1 ] && $SUDO rm -f "$policy"' EXIT
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
