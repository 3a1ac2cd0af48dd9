#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# fuzz.sh [seconds] [extra libFuzzer options]: builds the C API's libFuzzer target with clang
# (ASan+UBSan, build-fuzz/), runs every input of the committed corpus once (inputs that crashed
# an earlier driver stay there, so such a fault cannot come back unseen), then fuzzes for a fixed
# time (default 60 s) from that corpus. New inputs go to a scratch folder, not the corpus; to
# grow the corpus, merge them in by hand (-merge=1) and keep it to a few dozen files.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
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
fuzzer=build-fuzz/bin/portvx_api_fuzz
options=(-timeout=20 -max_len=512 -artifact_prefix="$scratch/")
# The fixed corpus: each input once, as a regression test.
"$fuzzer" "${options[@]}" "$@" driver/fuzz/corpus/*
# Then new inputs, for a bounded time (the seed keeps a CI run repeatable in what it tries).
"$fuzzer" "${options[@]}" -seed=1 -max_total_time="$seconds" "$@" "$scratch" driver/fuzz/corpus
