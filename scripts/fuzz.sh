#!/usr/bin/env bash
# fuzz.sh [runs] [extra libFuzzer options]: builds the C API's libFuzzer target with clang
# (ASan+UBSan, build-fuzz/) and runs it for a fixed number of inputs (default 1500: a few
# seconds) from the committed seed corpus. New inputs go to a scratch folder, not the corpus;
# to grow the corpus, merge them in by hand (-merge=1) and keep it to a few dozen files.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-1500}
shift || true
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DPORTVX_SANITIZE=address -DPORTVX_FUZZ=ON \
  -DPORTVX_BENCHMARKS=OFF -DPORTVX_WERROR="${PORTVX_WERROR:-OFF}" "${launcher[@]}" >/dev/null
cmake --build build-fuzz --target portvx_api_fuzz -j"$(nproc)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
build-fuzz/bin/portvx_api_fuzz -runs="$runs" -seed=1 -timeout=20 -max_len=512 \
  -artifact_prefix="$scratch/" "$@" "$scratch" driver/fuzz/corpus
