#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
# smoke.sh PROGRAM TITLE: starts the built program under Xvfb on a private lab bench and passes
# once a top-level window with that title appears, saying after it that it runs on that bench.
# Before that, without any display, the program must answer --help and --version and refuse to
# start with one line and exit code 2, as it must with DISPLAY naming no server and with an
# unknown option.
set -uo pipefail
program=$1
title=$2

if [ "${3:-}" = "--under-xvfb" ]; then
  "$program" &
  pid=$!
  found=1
  # Up to a minute: a sanitizer build on a busy machine starts slowly.
  for _ in $(seq 1 600); do
    if xwininfo -root -tree 2>/dev/null | grep -qF "\"$title (virtual bench $PORTVX_BENCH)\""; then found=0; break; fi
    if ! kill -0 "$pid" 2>/dev/null; then echo "smoke: $program exited before its window appeared" >&2; break; fi
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ $found -eq 0 ] || echo "smoke: no window titled \"$title\" appeared" >&2
  exit $found
fi

# The paths that need no display.
name=$(basename "$program")
no_display=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
if ! help=$("${no_display[@]}" "$program" --help 2>&1) || [[ "$help" != "Usage: $name "* ]]; then
  echo "smoke: $name --help without a display gave: $help" >&2
  exit 1
fi
if ! version=$("${no_display[@]}" "$program" --version 2>&1) || [[ ! "$version" =~ ^$name\ [0-9]+\.[0-9]+ ]]; then
  echo "smoke: $name --version without a display gave: $version" >&2
  exit 1
fi
refusal=$("${no_display[@]}" "$program" 2>&1 </dev/null)
status=$?
expected="no display: set DISPLAY, or run under xvfb-run; see README"
if [ $status -ne 2 ] || [ "$refusal" != "$expected" ]; then
  echo "smoke: $name without a display exited $status with: $refusal" >&2
  exit 1
fi

# A display named but not there: the same one line, not Qt's abort.
for display in ":$(( 9000 + $$ % 1000 ))" "unix:$(( 9000 + $$ % 1000 )).0"; do
  refusal=$(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" "$program" 2>&1 </dev/null)
  status=$?
  if [ $status -ne 2 ] || [ "$refusal" != "$expected" ]; then
    echo "smoke: $name with DISPLAY=$display (no server) exited $status with: $refusal" >&2
    exit 1
  fi
done
# An option neither the program's nor Qt's: one line, exit 2, whatever the display.
for option in --bogus -x --platform-nonsense; do
  refusal=$("${no_display[@]}" QT_QPA_PLATFORM=offscreen "$program" "$option" 2>&1 </dev/null)
  status=$?
  if [ $status -ne 2 ] || [[ "$refusal" != "$name: unknown option $option;"* ]] || [ "$(printf '%s\n' "$refusal" | wc -l)" -ne 1 ]; then
    echo "smoke: $name $option exited $status with: $refusal" >&2
    exit 1
  fi
done

bench_tool=$(dirname "$program")/portvx-bench
export PORTVX_BENCH="smoke-$$-$(basename "$program")"
unset QT_QPA_PLATFORM
"$bench_tool" create >/dev/null || exit 1
trap '"$bench_tool" remove >/dev/null 2>&1' EXIT
bash "$(dirname "$0")/with-xvfb.sh" bash "$0" "$program" "$title" --under-xvfb
