#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# build.sh [plain|address|thread] [TARGET...]: configures and builds into build/, build-asan/ or
# build-tsan/: every target, or only the ones named (and what they need).
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-plain}
shift || true
targets=()
[ $# -eq 0 ] || targets=(--target "$@")
case "$kind" in
  plain) dir=build; sanitize="" ;;
  address) dir=build-asan; sanitize=address ;;
  thread) dir=build-tsan; sanitize=thread ;;
  *) echo "build.sh: unknown build kind '$kind' (plain, address or thread)" >&2; exit 2 ;;
esac
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  # Paths relative to the checkout, so that the package build (scripts/package.sh) reuses these
  # objects.
  export CCACHE_BASEDIR=$PWD
fi
# The plain build compiles with the flags the package build takes from dpkg-buildflags
# (debian/rules: hardening=+all), so that the package build (scripts/package.sh) finds its
# objects in the compiler cache. The build folder is left out of the cache's key: the package
# build compiles the same sources in another one; debhelper compiles with LC_ALL=C.UTF-8, which the
# cache takes into its key.
flags=()
if [ "$kind" = plain ] && command -v dpkg-buildflags >/dev/null; then
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all CCACHE_NOHASHDIR=true LC_ALL=C.UTF-8
  preprocessor=$(dpkg-buildflags --get CPPFLAGS)
  linker=$(dpkg-buildflags --get LDFLAGS)
  flags=(-DCMAKE_BUILD_TYPE=None
    "-DCMAKE_C_FLAGS=$(dpkg-buildflags --get CFLAGS) $preprocessor"
    "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $preprocessor"
    "-DCMAKE_EXE_LINKER_FLAGS=$linker" "-DCMAKE_SHARED_LINKER_FLAGS=$linker"
    "-DCMAKE_MODULE_LINKER_FLAGS=$linker")
fi
cmake -S . -B "$dir" -G Ninja -DPORTVX_SANITIZE="$sanitize" -DPORTVX_WERROR="${PORTVX_WERROR:-OFF}" \
  "${flags[@]}" "${launcher[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
