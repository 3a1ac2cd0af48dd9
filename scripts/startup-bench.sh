#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# startup-bench.sh [ROUNDS]: each program's time from start to its first visible window under Xvfb
# and its resident memory half a second later, against a minimal Qt window measured in the same
# rounds (alternating: the reference, then every program, ROUNDS times). Prints medians and the
# ratios to the reference. Needs a plain build with benchmarks (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-15}
if [ "${2:-}" != "--under-xvfb" ]; then
  export PORTVX_BENCH="startup-$$"
  build/bin/portvx-bench create >/dev/null
  trap 'build/bin/portvx-bench remove >/dev/null 2>&1' EXIT
  unset QT_QPA_PLATFORM
  xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$rounds" --under-xvfb
  exit
fi

programs=(minimal_window portdeck ppiboard walkbit groupdesk watchbench regprobe portvx-panel)
declare -A titles=(
  [minimal_window]="Minimal Window" [portdeck]="Main" [ppiboard]="PORTVX 8255 Demo"
  [walkbit]="Windows 8255 Test/Sample" [groupdesk]="DIO Sample" [watchbench]="PORTVX Sample"
  [regprobe]="PORTVX Sample" [portvx-panel]="PORTVX Bench Panel")
results=$(mktemp)
trap 'rm -f "$results"' EXIT
for round in $(seq 1 "$rounds"); do
  for program in "${programs[@]}"; do
    [ -x "build/bin/$program" ] || continue
    if line=$(build/bin/window_waiter "${titles[$program]}" "build/bin/$program" 2>/dev/null); then
      echo "$program $line" >>"$results"
    else
      echo "startup-bench: $program showed no window in round $round" >&2
    fi
  done
done
awk '
  { ms[$1] = ms[$1] " " $2; kib[$1] = kib[$1] " " $3 }
  function median(list,   n, values, i, j, t) {
    n = split(list, values, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
      if (values[j] + 0 < values[i] + 0) { t = values[i]; values[i] = values[j]; values[j] = t }
    return n % 2 ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2
  }
  END {
    refMs = median(ms["minimal_window"]); refKib = median(kib["minimal_window"])
    printf "%-15s %10s %8s %12s %10s\n", "program", "start ms", "ratio", "RSS MiB", "+MiB"
    for (p in ms) {
      m = median(ms[p]); k = median(kib[p])
      printf "%-15s %10.1f %8.2f %12.1f %10.1f\n", p, m, m / refMs, k / 1024, (k - refKib) / 1024
    }
  }' "$results" | { IFS= read -r header; echo "$header"; sort; }
