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
  # Paths relative to the checkout, so that a second checkout's builds reuse these objects.
  export CCACHE_BASEDIR=$PWD
fi
# The package build (scripts/package.sh) shares nothing with these builds: it compiles every
# object itself, without a compiler cache (debian/rules), so that no object of a folder of this
# checkout ends up in a package.
cmake -S . -B "$dir" -G Ninja -DPORTVX_SANITIZE="$sanitize" -DPORTVX_WERROR="${PORTVX_WERROR:-OFF}" \
  "${launcher[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
