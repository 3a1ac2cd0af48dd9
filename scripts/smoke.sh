#!/usr/bin/env bash
# smoke.sh PROGRAM TITLE: starts the built program under Xvfb on a private lab bench and passes
# once a top-level window with that title appears.
set -uo pipefail
program=$1
title=$2

if [ "${3:-}" = "--under-xvfb" ]; then
  "$program" &
  pid=$!
  found=1
  for _ in $(seq 1 100); do
    if xwininfo -root -tree 2>/dev/null | grep -qF "\"$title\""; then found=0; break; fi
    if ! kill -0 "$pid" 2>/dev/null; then echo "smoke: $program exited before its window appeared" >&2; break; fi
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ $found -eq 0 ] || echo "smoke: no window titled \"$title\" appeared" >&2
  exit $found
fi

bench_tool=$(dirname "$program")/portvx-bench
export PORTVX_BENCH="smoke-$$-$(basename "$program")"
unset QT_QPA_PLATFORM
"$bench_tool" create >/dev/null || exit 1
trap '"$bench_tool" remove >/dev/null 2>&1' EXIT
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$program" "$title" --under-xvfb
