#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tarnwick needs.
# Idempotent: quiet when everything is already there.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build ccache pkg-config git
  # engine
  libsdl2-dev libglew-dev libgl-dev libfreetype-dev libfontconfig-dev libpng-dev libjpeg-dev
  libpugixml-dev fonts-dejavu-core fonts-droid-fallback
  # toolkit
  libdcmtk-dev dcmtk libopenjp2-7-dev zlib1g-dev
  # archive, framework, services
  libsqlite3-dev libminizip-dev libcurl4-openssl-dev libcli11-dev libcpp-httplib-dev libssl-dev nlohmann-json3-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev xvfb xauth mesa-utils libgl1-mesa-dri
  python3-pydicom dicom3tools openssl zip
  # side-by-side volume-rendering comparison (bench/imaging/vr/compare_vtk.py only)
  python3-vtk9
  # fuzzing (clang with libFuzzer)
  clang libclang-rt-14-dev
  # network interop tests
  orthanc
)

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
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
