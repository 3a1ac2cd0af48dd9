#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# deps.sh [qemu|packages]: installs what the build, the tests and the smoke tests need on Debian 12
# (apt-get, as root or through sudo); with "qemu" also what the emulated-machine tests
# (scripts/qemu-test.sh, scripts/qemu-debian-test.sh) need, with "packages" what the package
# checks need. Installs nothing that is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache dpkg-dev file
  debhelper dh-python lintian appstream desktop-file-utils
  qt6-base-dev qt6-qpa-plugins libgl-dev fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
  python3-dev pybind11-dev python3-pytest mypy
  libfuse3-dev fuse3
  xvfb xauth x11-utils libx11-dev
  weston qt6-wayland
  sigrok-cli libzip-dev
  clang-format reuse
  clang libclang-rt-14-dev
)
if [ "${1:-}" = qemu ]; then
  # The Debian guest of qemu-debian-test.sh: its root file system, images and overlay.
  packages+=(qemu-system-x86 busybox-static cpio xz-utils mmdebstrap qemu-utils e2fsprogs)
fi
if [ "${1:-}" = packages ]; then
  # The package checks (check-install.sh, check-reproducible.sh): the source package, the test
  # runner of debian/tests, the report of a difference between two builds.
  packages+=(autopkgtest diffoscope-minimal xz-utils)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "deps.sh: run as root or install sudo" >&2; exit 1; }
  as_root=(sudo)
fi
echo "installing: ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
