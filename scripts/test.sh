#!/usr/bin/env bash
# test.sh [plain|address|thread]: installs what is missing, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-plain}
bash scripts/deps.sh
bash scripts/build.sh "$kind"
# The ThreadSanitizer build runs the tests that start threads (label "threads").
filter=()
case "$kind" in
  plain) dir=build ;;
  address) dir=build-asan ;;
  thread) dir=build-tsan; filter=(-L threads) ;;
esac
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --timeout 300 "${filter[@]}"
