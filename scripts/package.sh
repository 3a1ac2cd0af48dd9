#!/usr/bin/env bash
# package.sh: builds the Debian packages (libportvx1, libportvx-bench1, libportvx-dev, portvx-tools,
# portvx-daemon) into dist/.
# A build of its own (build-pkg/) for /usr, without tests or benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$PWD
fi
cmake -S . -B build-pkg -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DPORTVX_TESTS=OFF -DPORTVX_BENCHMARKS=OFF -DPORTVX_WERROR="${PORTVX_WERROR:-OFF}" \
  "${launcher[@]}" >/dev/null
cmake --build build-pkg -j"$(nproc)"
rm -rf dist
mkdir -p dist
(cd build-pkg && cpack -G DEB -B "$PWD/../dist" >/dev/null)
rm -rf dist/_CPack_Packages
ls dist/*.deb
