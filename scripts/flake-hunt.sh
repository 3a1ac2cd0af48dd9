#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# flake-hunt.sh PATTERN [BUILD_DIR] [ROUNDS]: runs the tests whose names match PATTERN (a ctest
# regular expression) ROUNDS times in a row (default 20), two at a time, while two busy loops
# keep both cores loaded. Stops at the first failure and exits non-zero. Run it on every test
# that starts processes, threads or timers before calling it done.
#   bash scripts/flake-hunt.sh 'Interrupts\.'              # in build/
#   bash scripts/flake-hunt.sh 'CloseTest' build-tsan 20   # under ThreadSanitizer
#   LABEL=threads bash scripts/flake-hunt.sh .              # every test that starts threads
set -euo pipefail
cd "$(dirname "$0")/.."
pattern=${1:?usage: flake-hunt.sh PATTERN [BUILD_DIR] [ROUNDS]}
dir=${2:-build}
rounds=${3:-20}
[ -d "$dir" ] || { echo "flake-hunt.sh: no build in $dir (bash scripts/build.sh first)" >&2; exit 2; }

busy=()
stop_load() {
  [ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null || true
}
trap stop_load EXIT
for _ in 1 2; do
  (while :; do :; done) &
  busy+=($!)
done

select=(-R "$pattern")
[ -z "${LABEL:-}" ] || select+=(-L "$LABEL")
count=$(ctest --test-dir "$dir" -N "${select[@]}" | sed -n 's/^Total Tests: //p')
[ "${count:-0}" -gt 0 ] || { echo "flake-hunt.sh: no test matches '$pattern' in $dir" >&2; exit 2; }
echo "flake-hunt: $count tests matching '$pattern', $rounds rounds each, both cores busy"
ctest --test-dir "$dir" "${select[@]}" -j2 --timeout 300 --output-on-failure \
  --repeat until-fail:"$rounds"
