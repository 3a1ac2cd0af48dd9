#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# test.sh [plain|address|thread]: installs what is missing, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-plain}
bash scripts/deps.sh
# The ThreadSanitizer build builds and runs only the tests that start threads (label "threads").
filter=()
targets=()
case "$kind" in
  plain) dir=build ;;
  address) dir=build-asan ;;
  thread) dir=build-tsan; filter=(-L threads); targets=(thread_tests) ;;
  *) echo "test.sh: unknown build kind '$kind' (plain, address or thread)" >&2; exit 2 ;;
esac
bash scripts/build.sh "$kind" "${targets[@]}"
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --timeout 300 "${filter[@]}"
